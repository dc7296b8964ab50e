// The inside of the appliance sandbox, shared by the files that make it:
// the keeper and its namespaces (sandbox.cpp), the root's files
// (sandbox_files.cpp), mounts and images (sandbox_mounts.cpp), stand-ins
// and running (sandbox_run.cpp). Not for tests: they use sandbox.hpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestfd.hpp"
#include "sandbox.hpp"

namespace kest::appliance {

namespace detail {

// Throws SandboxError naming what failed, with errno's text when set.
[[noreturn]] void fail(const std::string &what);
void close_fd(int &fd);
std::string trim_slashes(const std::string &path);
std::vector<std::string> components(const std::string &path);
// What a descriptor gives until its end; a read error ends it too (what
// came so far is what the caller checks).
std::string read_all_fd(int fd);
// A host file's bytes.
std::string slurp(const std::string &path);
// openat2 with every path resolved as if dirfd were the root.
int open_in_root(int root_fd, const std::string &path, int flags, mode_t mode = 0);
std::string parent_of(const std::string &path);
std::string leaf_of(const std::string &path);
// The file a loop device's descriptor is bound to (nullopt for none).
std::optional<FileId> loop_backing_fd(int loop_fd);

}  // namespace detail

struct Sandbox::Impl {
    std::string base;       // host directory; a private tmpfs in the keeper's namespace
    pid_t init = -1;        // the sandbox's PID 1 (the keeper), host pid; our child
    int ctl = -1;           // write end: its closing ends the sandbox
    int root_fd = -1;       // O_PATH on the root, seen through /proc/<init>/root
    int log_fd = -1;        // datagram socket bound at /dev/log inside
    int pid_ns = -1;        // the sandbox's PID namespace
    std::vector<LogLine> log;
    struct Loop {
        std::string device;  // node inside the root
        std::string host;    // /dev/loopN
        int fd = -1;
        int index = -1;
        std::string fs = "ext2";  // the image's file system, for mounting
        int image = -1;           // the image file, held until the device let it go
        FileId image_id;
    };
    std::vector<Loop> loops;
    std::vector<int> ptys;
    bool kernel_dir = false;
    bool own_network = false;
    mutable int inspect_seq = 0;

    std::string keeper_path(const std::string &p) const {
        return "/proc/" + std::to_string(init) + "/root" + base + p;
    }

    // Child-side hygiene: the control pipe must be held by the test process
    // alone, and stray syslog state must not leak to the host.
    void child_prologue() const;

    // Runs fn in a child that has joined the sandbox's mount, IPC and PID
    // namespaces; with chroot_root the child is chrooted into the root.
    // Output written by fn to its fd comes back; fn's result is the exit code
    // (127 when joining fails).
    // meanwhile, when given, runs here once the child runs.
    std::pair<int, std::string> enter(bool chroot_root, const std::function<int(int)> &fn,
                                      const std::function<void()> &meanwhile = {}) const;
    // fork() with the child born in the sandbox's PID namespace, having
    // joined its other namespaces (and, with chroot_root, chrooted into the
    // root); the child returns 0 and never returns on failure to join.
    pid_t fork_inside(bool chroot_root) const;

    // Runs op on an ext2 image mounted at a private point outside the root.
    std::pair<int, std::string> with_image(
        const std::string &host_dev, bool readonly,
        const std::function<int(const std::string &, int)> &op,
        const std::function<void()> &meanwhile = {}) const;
    // The socket holds only a few datagrams (net.unix.max_dgram_qlen,
    // 10 here) before a sender's syslog() blocks: work a test left running
    // in the background (a detached refresh, a daemon) logs on while the
    // test only looks at files, so every look takes what has come.
    void drain_log(int timeout_ms);
    void parse_log(const char *data, std::size_t len);
    int parent_fd(const std::string &path, bool create) const;
    void mkdirs(const std::string &path, mode_t mode, uid_t uid, gid_t gid) const;
    Loop &loop_for(const std::string &device);
    const Loop &loop_for(const std::string &device) const;
    // Attaches an image file to a free loop device (autoclear) whose node
    // is made at device inside the root; returns the host's device path.
    std::string attach(const std::string &device, const std::string &host_image);
    RunResult spawn(const std::function<void(int)> &body, const std::string &input, int timeout_s,
                    bool want_value);
    void teardown();
};

}  // namespace kest::appliance
