// The appliance sandbox: a private appliance root for one test.
//
// The code under test uses the appliance's absolute paths (/etc/kestinfo.conf,
// /tmp/lock/, /dev/kestboot2, ...). A Sandbox gives it a root of its own: a
// keeper process holds new mount, IPC and PID namespaces in which a tmpfs
// root is laid out (the host's /usr under an overlay whose upper layer is the
// sandbox's, /proc of the sandbox's own PID namespace, a minimal /dev, a
// datagram socket at /dev/log). Programs and functions of the test process
// run chrooted into it. Nothing is mounted or written on the host; when the
// Sandbox (or the test process) goes, the namespaces and all mounts go too.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kest::appliance {

// The sandbox forks the test process. A fork while another of its threads
// holds the allocator's lock leaves the child waiting for that lock forever
// (AddressSanitizer's allocator is not fork-safe), so a test's own threads
// (the players of devices and sockets) hold this gate whenever they may
// allocate or free, and the sandbox forks only while holding it.
std::mutex &fork_gate();

// Starts a player's thread and returns once it runs: a thread's own start
// allocates, so it must not overlap a fork either. The loop takes
// fork_gate() around everything but its waits.
inline std::thread start_player(std::function<void()> loop) {
    std::promise<void> started;
    std::future<void> running = started.get_future();
    std::thread t([&started, loop = std::move(loop)] {
        started.set_value();
        loop();
    });
    running.wait();
    return t;
}

struct SandboxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How a program or function run inside the sandbox ended.
struct RunResult {
    static constexpr int kNotReturned = INT_MIN;
    bool exited = false;   // ended by exit(); exit_code is valid
    int exit_code = -1;
    int signal = 0;        // the signal that killed it, or 0
    bool timed_out = false;
    int value = 0;         // a function's int result (call() only, when exited);
                           // kNotReturned when it never returned (it exited,
                           // or a sanitizer ended it, before its return)
    std::string out;       // standard output
    std::string err;       // standard error
};

struct RunOptions {
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::string input;     // standard input
    std::string cwd = "/";
    int timeout_seconds = 120;
};

// One line received on the sandbox's /dev/log.
struct LogLine {
    int priority = 0;      // LOG_ERR, LOG_INFO, ...
    int facility = 0;      // LOG_USER >> 3, ...
    std::string tag;       // the syslog ident
    std::string text;      // the message exactly as sent, trailing newline included
};

// A stand-in for one of the appliance's tools. Every call records its
// argument vector (and, when asked, its standard input); then it writes `out`
// and `err` and exits with `exit_code`, or, when `script` is set, runs it with
// /bin/sh -c script <path> <args...> and exits with its status.
struct StandIn {
    int exit_code = 0;
    std::string out;
    std::string err;
    bool record_stdin = false;
    std::string script;
};

struct StandInCall {
    std::vector<std::string> argv;  // argv[0] as the caller passed it
    std::string input;              // recorded standard input
};

// A file by its device and inode: what a loop device says it is bound to.
// Held open, a file keeps both, so no other file can be taken for it.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId &) const = default;
};
FileId file_id(int fd);
// The file the loop device at `host_device` (/dev/loopN) is bound to;
// nullopt when it is bound to none. The index is the host's: once a sandbox
// let it go, another test's may take it, so ask whether it still backs a
// given file, never whether it is free.
std::optional<FileId> loop_backing(const std::string &host_device);

// An ext2 image in a host file of its own, for a disk that outlives one
// Sandbox: attached to the next one, it is the same disk after a reboot.
// Made and formatted here (under TMPDIR, else /tmp); removed when it goes.
class DiskImage {
public:
    explicit DiskImage(std::size_t bytes);
    ~DiskImage();
    DiskImage(const DiskImage &) = delete;
    DiskImage &operator=(const DiskImage &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// How a sandbox is made.
struct SandboxOptions {
    // A network namespace of its own holding only the loopback interface,
    // up: /proc/net lists exactly the sockets its programs make, nothing it
    // listens on reaches the host, and iptables rules set inside stay there
    // (the host's /etc/alternatives links of the iptables tools are laid in).
    bool own_network = false;
    // The size of the tmpfs that holds the root and the disk images: what
    // is written to an image beyond it fails as an I/O error inside it.
    std::size_t room = std::size_t{4} << 30;
};

class Sandbox {
public:
    Sandbox() : Sandbox(SandboxOptions{}) {}
    explicit Sandbox(const SandboxOptions &options);
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // Why no sandbox can be made here ("" when it can).
    static std::string unavailable_reason();

    // --- the root's files (paths are absolute inside the root; symbolic
    // links resolve inside the root, never on the host) ---
    void write(const std::string &path, const std::string &content, mode_t mode = 0644,
               uid_t uid = 0, gid_t gid = 0);  // missing parents are made 0755
    void mkdir(const std::string &path, mode_t mode = 0755, uid_t uid = 0, gid_t gid = 0);
    void symlink(const std::string &target, const std::string &path);
    void mknod(const std::string &path, mode_t mode, dev_t dev);
    void remove(const std::string &path);  // a file, link or empty directory
    std::string read(const std::string &path) const;
    bool exists(const std::string &path) const;
    struct stat lstat(const std::string &path) const;
    std::vector<std::string> list(const std::string &dir) const;  // sorted names

    // --- mounts ---
    // A tmpfs of exactly `bytes` at path (made when missing).
    void tmpfs(const std::string &path, std::size_t bytes);
    // A loop-backed image of `bytes`, formatted ext2, whose block device node
    // is `device` inside the root. Returns the host's loop device path.
    std::string ext2(const std::string &device, std::size_t bytes);
    // The same formatted ext4 (extents, journal, user attributes), as the
    // appliance formats its data volumes.
    std::string ext4(const std::string &device, std::size_t bytes);
    // The same with a DiskImage, as it is: its files are what the last
    // sandbox that had it left. Detached when this sandbox goes.
    std::string ext2(const std::string &device, const DiskImage &disk);
    // Mounts the image at `device` on path inside the root (made when
    // missing), as the appliance mounts a data volume.
    void mount_image(const std::string &device, const std::string &path);
    // Files inside such an image (mounted for the call on a private mount
    // point outside the root, then unmounted).
    void image_write(const std::string &device, const std::string &path,
                     const std::string &content, mode_t mode = 0644);
    std::string image_read(const std::string &device, const std::string &path) const;
    bool image_exists(const std::string &device, const std::string &path) const;
    // Names in a directory of the image, sorted.
    std::vector<std::string> image_list(const std::string &device, const std::string &dir) const;
    // A plain file under /proc/sys/kernel (the appliance kernel's own files).
    void kernel_file(const std::string &name, const std::string &content);
    // A tmpfs as the previous one, mounted with `source` as its device name
    // (what /proc/mounts shows, e.g. a logical volume's path).
    void tmpfs(const std::string &path, std::size_t bytes, const std::string &source);
    // A raw loop-backed image of `bytes` (no file system): each block's bytes
    // are written at its offset first. Its block device node is `device`
    // inside the root. Returns the host's loop device path.
    struct ImageBlock {
        std::size_t offset;
        std::string bytes;
    };
    std::string raw_image(const std::string &device, std::size_t bytes,
                          const std::vector<ImageBlock> &blocks = {});
    // Lays a file holding `content` over /proc/<name> (devices, partitions).
    void proc_file(const std::string &name, const std::string &content);
    // Copies a host program into the root at /.kest-real/<its name>; returns
    // that path (the fixtures' wrappers of real tools run it).
    std::string real_tool_aside(const std::string &host_path);
    // A pty whose slave is `path` inside the root; returns the master (owned
    // by the sandbox).
    int pty(const std::string &path);

    // --- stand-in programs ---
    void standin(const std::string &path, const StandIn &spec = {});
    std::vector<StandInCall> calls(const std::string &path) const;

    // --- running ---
    RunResult run(const std::vector<std::string> &argv, const RunOptions &options = {});
    // Runs fn in a child of the test process chrooted into the root; its int
    // result comes back in RunResult::value.
    RunResult call(const std::function<int()> &fn, int timeout_seconds = 120);

    // Every line received on /dev/log so far.
    std::vector<LogLine> syslog();
    // Only the texts, for matching.
    std::vector<std::string> log_texts();

    // Host pid of the sandbox's init (its /proc/<pid>/root is the keeper's view).
    pid_t keeper_pid() const;
    // The host directory the sandbox's private tmpfs sits on (empty on the host).
    const std::string &base() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True when running under CI, where a sandbox that cannot be set up is a
// failure rather than a skip.
bool in_ci();

}  // namespace kest::appliance
