#include "sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <net/if.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fd_read.hpp"
#include "kestrun.hpp"

#ifndef KEST_STANDIN_BIN
#error "KEST_STANDIN_BIN must name the stand-in program"
#endif

namespace kest::appliance {

std::mutex &fork_gate() {
    static std::mutex gate;
    return gate;
}

namespace {

[[noreturn]] void fail(const std::string &what) {
    throw SandboxError(what + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string trim_slashes(const std::string &path) {
    std::size_t i = 0;
    while (i < path.size() && path[i] == '/') ++i;
    return path.substr(i);
}

std::vector<std::string> components(const std::string &path) {
    std::vector<std::string> out;
    std::stringstream ss(path);
    std::string part;
    while (std::getline(ss, part, '/'))
        if (!part.empty() && part != ".") out.push_back(part);
    return out;
}

bool write_all(int fd, const void *data, std::size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// What a descriptor gives until its end; a read error ends it too (what
// came so far is what the caller checks).
std::string read_all_fd(int fd) { return kest::testing::read_fd(fd).value_or(std::string()); }

// One byte carrying one descriptor, set up alike for both directions.
struct FdMessage {
    char byte = 0;
    struct iovec iov {&byte, 1};
    alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg {};
    FdMessage() {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = space;
        msg.msg_controllen = sizeof space;
    }
    FdMessage(const FdMessage &) = delete;
    FdMessage &operator=(const FdMessage &) = delete;
};

bool send_fd(int sock, int fd) {
    FdMessage m;
    struct cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return ::sendmsg(sock, &m.msg, MSG_NOSIGNAL) == 1;
}

int receive_fd(int sock) {
    FdMessage m;
    ssize_t n;
    while ((n = ::recvmsg(sock, &m.msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    struct cmsghdr *c = n == 1 ? CMSG_FIRSTHDR(&m.msg) : nullptr;
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

std::string slurp(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot read " + path);
    auto content = kest::testing::read_fd(fd);
    ::close(fd);
    if (!content) fail("cannot read " + path);
    return std::move(*content);
}

// openat2 with every path resolved as if dirfd were the root.
int open_in_root(int root_fd, const std::string &path, int flags, mode_t mode = 0) {
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    std::string rel = trim_slashes(path);
    if (rel.empty()) rel = ".";
    return static_cast<int>(::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how));
}

std::string parent_of(const std::string &path) {
    std::string p = "/" + trim_slashes(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string leaf_of(const std::string &path) {
    std::string p = trim_slashes(path);
    while (!p.empty() && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Stand-in configuration is appended to a copy of the stand-in binary.
constexpr char kStandInMagic[] = "KSTDTAIL";

std::string standin_log_path(const std::string &path) {
    std::string name = trim_slashes(path);
    std::replace(name.begin(), name.end(), '/', '_');
    return "/.kest-standin/" + name + ".log";
}

}  // namespace

FileId file_id(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

namespace {

std::optional<FileId> loop_backing_fd(int loop_fd) {
    struct loop_info64 info {};
    if (::ioctl(loop_fd, LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
    return FileId{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)};
}

}  // namespace

std::optional<FileId> loop_backing(const std::string &host_device) {
    const int fd = ::open(host_device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto id = loop_backing_fd(fd);
    ::close(fd);
    return id;
}

bool in_ci() {
    const char *ci = std::getenv("CI");
    return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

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
    void child_prologue() const {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (ctl >= 0) ::close(ctl);
        if (root_fd >= 0) ::close(root_fd);
        if (pid_ns >= 0) ::close(pid_ns);
    }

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

namespace {

// All but the PID namespace, which a child is born into (fork_inside).
bool join_namespaces(pid_t init, bool own_network) {
    for (const char *ns : {"net", "ipc", "mnt"}) {
        if (!own_network && std::strcmp(ns, "net") == 0) continue;
        std::string p = "/proc/" + std::to_string(init) + "/ns/" + ns;
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int rc = ::setns(fd, 0);
        ::close(fd);
        if (rc != 0) return false;
    }
    return true;
}

// Closes every descriptor above 2 but a and b (a < b).
void keep_only(int a, int b) {
    if (a > 3) ::close_range(3, static_cast<unsigned>(a - 1), 0);
    if (b > a + 1) ::close_range(static_cast<unsigned>(a + 1), static_cast<unsigned>(b - 1), 0);
    ::close_range(static_cast<unsigned>(b + 1), ~0u, 0);
}

// Body of the sandbox's PID 1: lays out the root, then reaps orphans until the
// control pipe closes.
[[noreturn]] void init_main(const std::string &base, int ready, int ctl, bool own_network) {
    auto die = [&](const std::string &what) {
        std::string msg = what + ": " + std::strerror(errno);
        write_all(ready, msg.data(), msg.size());
        kest::exit_child(1);
    };
    const std::string root = base + "/root";
    if (::mount("kest-sandbox", base.c_str(), "tmpfs", 0, "mode=0755,size=4g") != 0)
        die("mount tmpfs on " + base);
    for (const char *d : {"/root", "/images", "/inspect", "/upper", "/upper/usr", "/work",
                          "/work/usr"})
        if (::mkdir((base + d).c_str(), 0755) != 0) die(std::string("mkdir ") + d);

    // The host's /usr, read through an overlay so stand-ins can be laid over it.
    std::string usr = root + "/usr";
    ::mkdir(usr.c_str(), 0755);
    std::string opts = "lowerdir=/usr,upperdir=" + base + "/upper/usr,workdir=" + base + "/work/usr";
    if (::mount("overlay", usr.c_str(), "overlay", 0, opts.c_str()) != 0) die("overlay /usr");

    for (const char *top : {"bin", "sbin", "lib", "lib64", "lib32", "libx32"}) {
        std::string host = std::string("/") + top;
        struct stat st;
        if (::lstat(host.c_str(), &st) != 0) continue;
        std::string inside = root + host;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = ::readlink(host.c_str(), target, sizeof target - 1);
            if (n < 0) die("readlink " + host);
            target[n] = 0;
            if (::symlink(target, inside.c_str()) != 0) die("symlink " + host);
        } else if (S_ISDIR(st.st_mode)) {
            ::mkdir(inside.c_str(), 0755);
            if (::mount(host.c_str(), inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
                ::mount(nullptr, inside.c_str(), nullptr,
                        MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                die("bind " + host);
        }
    }

    struct Dir {
        const char *path;
        mode_t mode;
    } dirs[] = {{"/etc", 0755},     {"/tmp", 01777},    {"/var", 0755},  {"/var/log", 0755},
                {"/var/run", 0755}, {"/var/tmp", 01777}, {"/run", 0755},  {"/root", 0700},
                {"/home", 0755},    {"/dev", 0755},     {"/dev/pts", 0755}, {"/dev/shm", 01777},
                {"/proc", 0555},    {"/sys", 0555},     {"/mnt", 0755},  {"/.kest-standin", 0777}};
    for (const auto &d : dirs) {
        std::string p = root + d.path;
        if (::mkdir(p.c_str(), d.mode) != 0 && errno != EEXIST) die(std::string("mkdir ") + d.path);
        ::chmod(p.c_str(), d.mode);
    }
    struct Node {
        const char *path;
        unsigned major, minor;
    } nodes[] = {{"/dev/null", 1, 3},    {"/dev/zero", 1, 5},    {"/dev/full", 1, 7},
                 {"/dev/random", 1, 8},  {"/dev/urandom", 1, 9}, {"/dev/tty", 5, 0}};
    for (const auto &n : nodes) {
        std::string p = root + n.path;
        if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0)
            die(std::string("mknod ") + n.path);
        ::chmod(p.c_str(), 0666);
    }
    for (auto [link, target] : {std::pair{"/dev/fd", "/proc/self/fd"},
                                std::pair{"/dev/stdin", "/proc/self/fd/0"},
                                std::pair{"/dev/stdout", "/proc/self/fd/1"},
                                std::pair{"/dev/stderr", "/proc/self/fd/2"}})
        ::symlink(target, (root + link).c_str());

#ifdef KEST_COVERAGE
    // A chrooted child writes its counters at their build-tree path: the
    // tree is seen there inside the root too.
    {
        std::string at = root;
        for (const auto &part : components(KEST_COVERAGE_DIR)) {
            at += "/" + part;
            if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + at);
        }
        if (::mount(KEST_COVERAGE_DIR, at.c_str(), nullptr, MS_BIND, nullptr) != 0)
            die("bind " KEST_COVERAGE_DIR);
    }
#endif

    // Our own /proc: this process is PID 1 of the sandbox's PID namespace.
    if (::mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                nullptr) != 0)
        die("mount proc");

    const char passwd[] =
        "root:x:0:0:root:/root:/bin/sh\n"
        "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
    const char group[] = "root:x:0:\ndaemon:x:1:\nusers:x:100:\nnogroup:x:65534:\n";
    for (auto [name, text] : {std::pair{"/etc/passwd", passwd}, std::pair{"/etc/group", group}}) {
        int fd = ::open((root + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || !write_all(fd, text, std::strlen(text))) die(std::string("write ") + name);
        ::close(fd);
    }

    // Debian reaches the packet-filter tools through /etc/alternatives: the
    // host's choice of them, for a network of the sandbox's own.
    if (own_network) {
        ::mkdir((root + "/etc/alternatives").c_str(), 0755);
        for (const char *tool : {"iptables", "iptables-save", "iptables-restore", "ip6tables",
                                 "ip6tables-save", "ip6tables-restore"}) {
            const std::string link = std::string("/etc/alternatives/") + tool;
            char target[PATH_MAX];
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            if (::symlink(target, (root + link).c_str()) != 0) die("symlink " + link);
        }
    }

    write_all(ready, "ok", 2);
    ::close(ready);

    for (;;) {
        struct pollfd p {ctl, POLLIN, 0};
        int rc = ::poll(&p, 1, 200);
        if (rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLIN))) {
            char c;
            if (::read(ctl, &c, 1) <= 0) kest::exit_child(0);
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

}  // namespace

std::string Sandbox::unavailable_reason() {
    if (::geteuid() != 0) return "the appliance sandbox needs root";
    if (::access("/proc/self/ns/mnt", F_OK) != 0) return "no mount namespaces";
    return "";
}

namespace {

// A new network namespace starts with its loopback interface down.
bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct ifreq ifr {};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

Sandbox::Sandbox(const SandboxOptions &options) : impl_(std::make_unique<Impl>()) {
    Impl &m = *impl_;
    m.own_network = options.own_network;
    std::string why = unavailable_reason();
    if (!why.empty()) throw SandboxError(why);

    char tmpl[] = "/tmp/kest-sandbox.XXXXXX";
    if (!::mkdtemp(tmpl)) fail("mkdtemp");
    m.base = tmpl;

    int ctl[2], ready[2];
    if (::pipe2(ctl, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) fail("pipe");
    // The keeper is born as PID 1 of a new PID namespace: this thread's
    // children are, until its setting is put back.
    const int host_ns = ::open("/proc/thread-self/ns/pid", O_RDONLY | O_CLOEXEC);
    if (host_ns < 0) fail("open own PID namespace");
    ::fflush(nullptr);
    std::unique_lock<std::mutex> gate(fork_gate());
    if (::unshare(CLONE_NEWPID) != 0) {
        const int e = errno;
        ::close(host_ns);
        errno = e;
        fail("unshare PID namespace");
    }
    const pid_t init = ::fork();
    if (init == 0) {
        gate.unlock();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Only its own two: a keeper holding another sandbox's control
        // pipe would keep that sandbox alive past its end.
        keep_only(std::min(ready[1], ctl[0]), std::max(ready[1], ctl[0]));
        const int net = options.own_network ? CLONE_NEWNET : 0;
        if (::unshare(CLONE_NEWNS | CLONE_NEWIPC | net) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::string msg = std::string("unshare: ") + std::strerror(errno);
            write_all(ready[1], msg.data(), msg.size());
            kest::exit_child(1);
        }
        if (net && !loopback_up()) {
            std::string msg = std::string("loopback up: ") + std::strerror(errno);
            write_all(ready[1], msg.data(), msg.size());
            kest::exit_child(1);
        }
        init_main(m.base, ready[1], ctl[0], options.own_network);
    }
    const int fork_error = errno;
    const bool back = ::setns(host_ns, CLONE_NEWPID) == 0;
    ::close(host_ns);
    gate.unlock();
    ::close(ctl[0]);
    ::close(ready[1]);
    m.ctl = ctl[1];
    if (init < 0 || !back) {
        ::close(ready[0]);
        m.init = init;
        m.teardown();
        errno = init < 0 ? fork_error : 0;
        fail(init < 0 ? "fork" : "leave the new PID namespace");
    }
    m.init = init;
    std::string answer = read_all_fd(ready[0]);
    ::close(ready[0]);
    if (answer != "ok") {
        m.teardown();
        errno = 0;
        throw SandboxError("sandbox set-up failed: " + answer);
    }

    m.root_fd = ::open(m.keeper_path("/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m.root_fd < 0) {
        m.teardown();
        fail("open sandbox root");
    }

    m.pid_ns = ::open(("/proc/" + std::to_string(m.init) + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
    if (m.pid_ns < 0) {
        m.teardown();
        fail("open the sandbox's PID namespace");
    }

    // /dev/log: bound through the keeper's view of the root, so the socket
    // lives in the root's file system.
    m.log_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int big = 4 << 20;
    ::setsockopt(m.log_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    const std::string dev_log = m.keeper_path("/root/dev/log");
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (m.log_fd < 0 || dev_log.size() >= sizeof addr.sun_path) {
        m.teardown();
        fail("cannot make /dev/log inside the sandbox");
    }
    std::memcpy(addr.sun_path, dev_log.c_str(), dev_log.size() + 1);
    if (::bind(m.log_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::chmod(dev_log.c_str(), 0666) != 0) {
        m.teardown();
        fail("cannot bind /dev/log inside the sandbox");
    }
}

Sandbox::~Sandbox() { impl_->teardown(); }

void Sandbox::Impl::teardown() {
    for (int &fd : ptys) close_fd(fd);
    ptys.clear();
    close_fd(root_fd);
    close_fd(log_fd);
    close_fd(pid_ns);
    close_fd(ctl);  // init sees the pipe close and exits; the kernel kills the rest
    if (init > 0) {
        // PID 1 ends once every process of its namespace has; its end is
        // the pidfd's readability.
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, init, 0));
        struct pollfd p {ended, POLLIN, 0};
        if (ended < 0 || ::poll(&p, 1, 5000) != 1) ::kill(init, SIGKILL);
        if (ended >= 0) ::close(ended);
        while (::waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
        }
        init = -1;
    }
    // Mounts die with the namespace; the loop devices then free themselves
    // (autoclear) once we drop our descriptors. Make sure they did: the
    // index may be another test's again by then, so what is waited for is
    // that it no longer backs our image (held open until then, so no other
    // file can pass for it).
    for (auto &l : loops) {
        close_fd(l.fd);
        bool gone = false;
        for (int i = 0; i < 400 && !gone; ++i) {
            gone = loop_backing(l.host) != l.image_id;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!gone) {
            // Asked and cleared through one descriptor: while it is open the
            // device cannot pass to another image in between.
            int fd = ::open(l.host.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                if (loop_backing_fd(fd) == l.image_id) ::ioctl(fd, LOOP_CLR_FD, 0);
                ::close(fd);
            }
        }
        close_fd(l.image);
    }
    loops.clear();
    if (!base.empty()) {
        ::rmdir(base.c_str());
        base.clear();
    }
}

pid_t Sandbox::Impl::fork_inside(bool chroot_root) const {
    // The PID namespace a thread's children are born in is the thread's
    // own setting: set for this one fork and put back, so the child joins
    // it without an intermediate process (every fork of a sanitized test
    // process is costly).
    const int host_ns = ::open("/proc/thread-self/ns/pid", O_RDONLY | O_CLOEXEC);
    if (host_ns < 0) fail("open own PID namespace");
    ::fflush(nullptr);
    std::unique_lock<std::mutex> gate(fork_gate());
    if (::setns(pid_ns, CLONE_NEWPID) != 0) {
        const int e = errno;
        ::close(host_ns);
        errno = e;
        fail("enter the sandbox's PID namespace");
    }
    const pid_t pid = ::fork();
    if (pid != 0) {
        const int e = errno;
        const bool back = ::setns(host_ns, CLONE_NEWPID) == 0;
        ::close(host_ns);
        gate.unlock();
        if (!back) fail("leave the sandbox's PID namespace");
        errno = e;
        if (pid < 0) fail("fork");
        return pid;
    }
    gate.unlock();
    ::close(host_ns);
    child_prologue();
    if (!join_namespaces(init, own_network)) kest::exit_child(127);
    if (chroot_root) {
        const std::string root = base + "/root";
        if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) kest::exit_child(127);
    }
    return 0;
}

std::pair<int, std::string> Sandbox::Impl::enter(bool chroot_root, const std::function<int(int)> &fn,
                                                 const std::function<void()> &meanwhile) const {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
    const pid_t pid = fork_inside(chroot_root);
    if (pid == 0) {
        ::close(out[0]);
        kest::exit_child(fn(out[1]));
    }
    ::close(out[1]);
    if (meanwhile) meanwhile();
    std::string data = read_all_fd(out[0]);
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), data};
}

// ---------------------------------------------------------------- files

int Sandbox::Impl::parent_fd(const std::string &path, bool create) const {
    std::string parent = parent_of(path);
    if (create) mkdirs(parent, 0755, 0, 0);
    int fd = open_in_root(root_fd, parent, O_PATH | O_DIRECTORY);
    if (fd < 0) fail("open " + parent + " in sandbox");
    return fd;
}

void Sandbox::Impl::mkdirs(const std::string &path, mode_t mode, uid_t uid, gid_t gid) const {
    std::string sofar;
    auto parts = components(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string next = sofar + "/" + parts[i];
        int fd = open_in_root(root_fd, next, O_PATH | O_DIRECTORY);
        if (fd < 0) {
            int dir = open_in_root(root_fd, sofar.empty() ? "/" : sofar, O_PATH | O_DIRECTORY);
            if (dir < 0) fail("open " + sofar + " in sandbox");
            bool last = i + 1 == parts.size();
            int rc = ::mkdirat(dir, parts[i].c_str(), last ? mode : 0755);
            if (rc == 0 && last) {
                ::fchownat(dir, parts[i].c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
                int made = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (made >= 0) {
                    ::fchmod(made, mode);  // past the umask
                    ::close(made);
                }
            }
            ::close(dir);
            if (rc != 0 && errno != EEXIST) fail("mkdir " + next + " in sandbox");
        } else {
            ::close(fd);
        }
        sofar = next;
    }
}

void Sandbox::write(const std::string &path, const std::string &content, mode_t mode, uid_t uid,
                    gid_t gid) {
    int dir = impl_->parent_fd(path, true);
    std::string leaf = leaf_of(path);
    int fd = ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    ::close(dir);
    if (fd < 0) fail("create " + path + " in sandbox");
    bool ok = write_all(fd, content.data(), content.size()) && ::fchown(fd, uid, gid) == 0 &&
              ::fchmod(fd, mode) == 0;
    ::close(fd);
    if (!ok) fail("write " + path + " in sandbox");
}

void Sandbox::mkdir(const std::string &path, mode_t mode, uid_t uid, gid_t gid) {
    impl_->mkdirs(path, mode, uid, gid);
}

void Sandbox::symlink(const std::string &target, const std::string &path) {
    int dir = impl_->parent_fd(path, true);
    int rc = ::symlinkat(target.c_str(), dir, leaf_of(path).c_str());
    ::close(dir);
    if (rc != 0) fail("symlink " + path + " in sandbox");
}

void Sandbox::mknod(const std::string &path, mode_t mode, dev_t dev) {
    int dir = impl_->parent_fd(path, true);
    int rc = ::mknodat(dir, leaf_of(path).c_str(), mode, dev);
    ::close(dir);
    if (rc != 0) fail("mknod " + path + " in sandbox");
}

void Sandbox::remove(const std::string &path) {
    int dir = impl_->parent_fd(path, false);
    std::string leaf = leaf_of(path);
    int rc = ::unlinkat(dir, leaf.c_str(), 0);
    if (rc != 0 && errno == EISDIR) rc = ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR);
    ::close(dir);
    if (rc != 0) fail("remove " + path + " in sandbox");
}

std::string Sandbox::read(const std::string &path) const {
    impl_->drain_log(0);
    int fd = open_in_root(impl_->root_fd, path, O_RDONLY);
    if (fd < 0) fail("read " + path + " in sandbox");
    std::string data = read_all_fd(fd);
    ::close(fd);
    return data;
}

bool Sandbox::exists(const std::string &path) const {
    impl_->drain_log(0);
    int dir = open_in_root(impl_->root_fd, parent_of(path), O_PATH | O_DIRECTORY);
    if (dir < 0) return false;
    struct stat st;
    bool found = ::fstatat(dir, leaf_of(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    return found;
}

struct stat Sandbox::lstat(const std::string &path) const {
    impl_->drain_log(0);
    int dir = impl_->parent_fd(path, false);
    struct stat st {};
    int rc = ::fstatat(dir, leaf_of(path).c_str(), &st, AT_SYMLINK_NOFOLLOW);
    ::close(dir);
    if (rc != 0) fail("lstat " + path + " in sandbox");
    return st;
}

std::vector<std::string> Sandbox::list(const std::string &dir) const {
    int fd = open_in_root(impl_->root_fd, dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) fail("open " + dir + " in sandbox");
    DIR *d = ::fdopendir(fd);
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- mounts

void Sandbox::tmpfs(const std::string &path, std::size_t bytes) {
    mkdir(path);
    std::string opts = "mode=0755,size=" + std::to_string(bytes);
    auto [rc, msg] = impl_->enter(true, [&](int) {
        return ::mount("tmpfs", path.c_str(), "tmpfs", 0, opts.c_str()) == 0 ? 0 : errno;
    });
    if (rc != 0) {
        errno = rc;
        fail("mount tmpfs at " + path);
    }
}

namespace {

// A file of `bytes` at path (the caller's own name), formatted ext2 (or
// with the given mkfs).
void make_ext2_image(const std::string &path, std::size_t bytes, const std::string &mkfs = "mkfs.ext2 -b 1024") {
    {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) fail("create image");
        ::close(fd);
    }
    std::string cmd = "/sbin/" + mkfs + " -q -F '" + path + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        errno = 0;
        fail(mkfs + " failed");
    }
}

}  // namespace

DiskImage::DiskImage(std::size_t bytes) {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kest-disk.XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) fail("mkostemp " + tmpl);
    ::close(fd);
    path_ = tmpl;
    try {
        make_ext2_image(path_, bytes);
    } catch (...) {
        ::unlink(path_.c_str());
        throw;
    }
}

DiskImage::~DiskImage() { ::unlink(path_.c_str()); }

std::string Sandbox::ext2(const std::string &device, std::size_t bytes) {
    std::string host_image = impl_->keeper_path("/images/" + std::to_string(impl_->loops.size()) + ".img");
    make_ext2_image(host_image, bytes);
    return impl_->attach(device, host_image);
}

std::string Sandbox::ext4(const std::string &device, std::size_t bytes) {
    std::string host_image = impl_->keeper_path("/images/" + std::to_string(impl_->loops.size()) + ".img");
    make_ext2_image(host_image, bytes, "mkfs.ext4");
    std::string host = impl_->attach(device, host_image);
    impl_->loops.back().fs = "ext4";
    return host;
}

std::string Sandbox::ext2(const std::string &device, const DiskImage &disk) {
    return impl_->attach(device, disk.path());
}

void Sandbox::mount_image(const std::string &device, const std::string &path) {
    const std::string fs = impl_->loop_for(device).fs;
    mkdir(path);
    auto [rc, msg] = impl_->enter(true, [&](int) {
        return ::mount(device.c_str(), path.c_str(), fs.c_str(), 0, nullptr) == 0 ? 0 : errno;
    });
    if (rc != 0) {
        errno = rc;
        fail("mount " + device + " at " + path);
    }
}

std::string Sandbox::Impl::attach(const std::string &device, const std::string &host_image) {
    int img = ::open(host_image.c_str(), O_RDWR | O_CLOEXEC);
    int ctlfd = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (img < 0 || ctlfd < 0) fail("open loop-control");
    Impl::Loop loop;
    loop.device = device;
    // Every test asking at once is handed the same free index, and one that
    // another test has just let go may refuse (EBUSY) for a while: after a
    // refusal the next try asks for a device nobody has yet (LOOP_CTL_ADD
    // with -1 takes the next unused index), and later tries wait a little.
    for (int attempt = 0; attempt < 200 && loop.fd < 0; ++attempt) {
        if (attempt >= 4) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(attempt, 20)));
        int n = attempt % 2 == 0 ? ::ioctl(ctlfd, LOOP_CTL_GET_FREE) : ::ioctl(ctlfd, LOOP_CTL_ADD, -1L);
        if (n < 0 && attempt % 2 == 0) fail("LOOP_CTL_GET_FREE");
        if (n < 0) continue;
        std::string dev = "/dev/loop" + std::to_string(n);
        int fd = ::open(dev.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;  // its node is not there yet
        struct loop_config cfg {};
        cfg.fd = static_cast<unsigned>(img);
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(fd, LOOP_CONFIGURE, &cfg) == 0) {
            loop.fd = fd;
            loop.index = n;
            loop.host = dev;
        } else {
            ::close(fd);  // another test took it first
        }
    }
    ::close(ctlfd);
    if (loop.fd < 0) {
        ::close(img);
        fail("no free loop device");
    }
    loop.image = img;
    loop.image_id = file_id(img);
    struct stat st;
    ::fstat(loop.fd, &st);
    loops.push_back(loop);
    int dir = parent_fd(device, true);
    int rc = ::mknodat(dir, leaf_of(device).c_str(), S_IFBLK | 0660, st.st_rdev);
    ::close(dir);
    if (rc != 0) fail("mknod " + device + " in sandbox");
    return loop.host;
}

Sandbox::Impl::Loop &Sandbox::Impl::loop_for(const std::string &device) {
    for (auto &l : loops)
        if (l.device == device) return l;
    errno = 0;
    fail("no image at " + device);
}

const Sandbox::Impl::Loop &Sandbox::Impl::loop_for(const std::string &device) const {
    return const_cast<Impl *>(this)->loop_for(device);
}

void Sandbox::image_write(const std::string &device, const std::string &path,
                          const std::string &content, mode_t mode) {
    const auto &loop = impl_->loop_for(device);
    auto [rc, msg] = impl_->with_image(loop.host, false,
                                [&](const std::string &mnt, int) {
                                    std::filesystem::path p = mnt + "/" + trim_slashes(path);
                                    std::error_code ec;
                                    std::filesystem::create_directories(p.parent_path(), ec);
                                    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
                                    if (fd < 0) return 2;
                                    bool ok = write_all(fd, content.data(), content.size()) &&
                                              ::fchmod(fd, mode) == 0;
                                    ::close(fd);
                                    return ok ? 0 : 3;
                                });
    if (rc != 0) {
        errno = 0;
        fail("image_write " + path + " on " + device + " failed (" + std::to_string(rc) + ")");
    }
}

std::string Sandbox::image_read(const std::string &device, const std::string &path) const {
    const auto &loop = impl_->loop_for(device);
    // The file's descriptor comes back rather than its bytes through a
    // pipe, whose 64 KB turns cost a wake-up each; the inspection mount is
    // detached at once and goes with that descriptor.
    int sock[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) fail("socketpair");
    std::string data;
    bool got = false;
    const int rc = impl_->with_image(
                           loop.host, true,
                           [&](const std::string &mnt, int) {
                               const std::string p = mnt + "/" + trim_slashes(path);
                               const int file = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
                               if (file < 0) return 2;
                               const bool sent = send_fd(sock[1], file);
                               ::close(file);
                               ::umount2(mnt.c_str(), MNT_DETACH);
                               return sent ? 0 : 3;
                           },
                           [&] {
                               close_fd(sock[1]);  // the child's copy alone: its end is the end
                               const int fd = receive_fd(sock[0]);
                               if (fd < 0) return;
                               data = read_all_fd(fd);
                               ::close(fd);
                               got = true;
                           })
                       .first;
    close_fd(sock[0]);
    close_fd(sock[1]);
    if (rc != 0 || !got) {
        errno = 0;
        fail("image_read " + path + " on " + device + " failed (" + std::to_string(rc) + ")");
    }
    return data;
}

bool Sandbox::image_exists(const std::string &device, const std::string &path) const {
    const auto &loop = impl_->loop_for(device);
    auto [rc, data] = impl_->with_image(loop.host, true,
                                 [&](const std::string &mnt, int) {
                                     struct stat st;
                                     std::string p = mnt + "/" + trim_slashes(path);
                                     return ::lstat(p.c_str(), &st) == 0 ? 0 : 1;
                                 });
    if (rc > 1) {
        errno = 0;
        fail("cannot mount " + device);
    }
    return rc == 0;
}

std::vector<std::string> Sandbox::image_list(const std::string &device, const std::string &dir) const {
    const auto &loop = impl_->loop_for(device);
    auto [rc, data] = impl_->with_image(loop.host, true, [&](const std::string &mnt, int out) {
        DIR *d = ::opendir((mnt + "/" + trim_slashes(dir)).c_str());
        if (!d) return 2;
        bool ok = true;
        while (struct dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") ok = ok && write_all(out, (n + '\n').data(), n.size() + 1);
        }
        ::closedir(d);
        return ok ? 0 : 3;
    });
    if (rc != 0) {
        errno = 0;
        fail("image_list " + dir + " on " + device + " failed (" + std::to_string(rc) + ")");
    }
    std::vector<std::string> names;
    std::stringstream ss(data);
    for (std::string n; std::getline(ss, n);) names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
}

std::pair<int, std::string> Sandbox::Impl::with_image(
    const std::string &host_dev, bool readonly,
    const std::function<int(const std::string &, int)> &op, const std::function<void()> &meanwhile) const {
    std::string mnt = base + "/inspect/" + std::to_string(inspect_seq++);
    std::string fs = "ext2";
    for (const auto &l : loops)
        if (l.host == host_dev) fs = l.fs;
    return enter(false, [&](int out) {
        ::mkdir(mnt.c_str(), 0755);
        if (::mount(host_dev.c_str(), mnt.c_str(), fs.c_str(), readonly ? MS_RDONLY : 0, nullptr) != 0)
            return 100;
        int rc = op(mnt, out);
        ::umount2(mnt.c_str(), 0);
        return rc;
    }, meanwhile);
}

void Sandbox::kernel_file(const std::string &name, const std::string &content) {
    Impl &m = *impl_;
    if (!m.kernel_dir) {
        // A tmpfs over /proc/sys/kernel, with copies of the host's common files.
        auto [rc, msg] = m.enter(true, [](int) {
            std::map<std::string, std::string> keep;
            for (const char *f : {"hostname", "domainname", "osrelease", "ostype", "version",
                                  "pid_max", "ngroups_max", "shmmax", "sem"}) {
                std::ifstream in(std::string("/proc/sys/kernel/") + f);
                std::ostringstream ss;
                ss << in.rdbuf();
                if (in) keep[f] = ss.str();
            }
            if (::mount("tmpfs", "/proc/sys/kernel", "tmpfs", 0, "mode=0555,size=1m") != 0)
                return 1;
            for (const auto &[f, text] : keep) {
                std::ofstream out(std::string("/proc/sys/kernel/") + f);
                out << text;
            }
            return 0;
        });
        if (rc != 0) {
            errno = 0;
            fail("cannot mount over /proc/sys/kernel");
        }
        m.kernel_dir = true;
    }
    write("/proc/sys/kernel/" + name, content, 0644);
}

void Sandbox::tmpfs(const std::string &path, std::size_t bytes, const std::string &source) {
    mkdir(path);
    std::string opts = "mode=0755,size=" + std::to_string(bytes);
    auto [rc, msg] = impl_->enter(true, [&](int) {
        return ::mount(source.c_str(), path.c_str(), "tmpfs", 0, opts.c_str()) == 0 ? 0 : errno;
    });
    if (rc != 0) {
        errno = rc;
        fail("mount tmpfs " + source + " at " + path);
    }
}

std::string Sandbox::raw_image(const std::string &device, std::size_t bytes,
                               const std::vector<ImageBlock> &blocks) {
    std::string host_image = impl_->keeper_path("/images/" + std::to_string(impl_->loops.size()) + ".img");
    int fd = ::open(host_image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) fail("create image");
    for (const auto &b : blocks) {
        if (b.offset + b.bytes.size() > bytes ||
            ::pwrite(fd, b.bytes.data(), b.bytes.size(), static_cast<off_t>(b.offset)) !=
                static_cast<ssize_t>(b.bytes.size())) {
            ::close(fd);
            fail("write image block");
        }
    }
    ::close(fd);
    return impl_->attach(device, host_image);
}

void Sandbox::proc_file(const std::string &name, const std::string &content) {
    const std::string fixture = "/.kest-proc/" + name;
    write(fixture, content, 0444);
    const std::string target = "/proc/" + name;
    auto [rc, msg] = impl_->enter(true, [&](int) {
        return ::mount(fixture.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : errno;
    });
    if (rc != 0) {
        errno = rc;
        fail("bind " + fixture + " over " + target);
    }
}

std::string Sandbox::real_tool_aside(const std::string &host_path) {
    const std::string inside = "/.kest-real/" + leaf_of(host_path);
    write(inside, slurp(host_path), 0755);
    return inside;
}

void Sandbox::mdadm_wrapper(int stop_exit_code) {
    const std::string real = real_tool_aside("/sbin/mdadm");
    StandIn spec;
    spec.script = "[ \"$1\" = -S ] && exit " + std::to_string(stop_exit_code) + "; exec " + real + " \"$@\"";
    standin("/sbin/mdadm", spec);
}

void Sandbox::lvm_conf() {
    write("/etc/lvm/lvm.conf",
          "devices {\n"
          "    dir = \"/dev\"\n"
          "    scan = [ \"/dev\" ]\n"
          "    obtain_device_list_from_udev = 0\n"
          "    external_device_info_source = \"none\"\n"
          "    use_devicesfile = 0\n"
          "    sysfs_scan = 0\n"
          "    multipath_component_detection = 0\n"
          "    md_component_detection = 0\n"
          "    fw_raid_component_detection = 0\n"
          "}\n"
          "activation {\n"
          "    udev_sync = 0\n"
          "    udev_rules = 0\n"
          "    verify_udev_operations = 0\n"
          "    monitoring = 0\n"
          "}\n"
          "global {\n"
          "    use_lvmpolld = 0\n"
          "    event_activation = 0\n"
          "}\n"
          "backup {\n"
          "    backup = 0\n"
          "    archive = 0\n"
          "}\n");
    mkdir("/run/lock/lvm", 0700);
}

void Sandbox::umount_wrapper() {
    const std::string real = real_tool_aside("/bin/umount");
    StandIn spec;
    // The last argument that is not an option is the mount point.
    spec.script = "m=; for a; do case $a in -*) ;; *) m=$a ;; esac; done; exec " + real + " -f \"$m\"";
    standin("/bin/umount", spec);
}

int Sandbox::pty(const std::string &path) {
    Impl &m = *impl_;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("posix_openpt");
    std::string slave = ::ptsname(master);
    m.ptys.push_back(master);
    write(path, "", 0666);
    auto [rc, msg] = m.enter(false, [&](int) {
        int target = open_in_root(
            ::open((m.base + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), path, O_PATH);
        if (target < 0) return 1;
        std::string via = "/proc/self/fd/" + std::to_string(target);
        return ::mount(slave.c_str(), via.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : 2;
    });
    if (rc != 0) {
        errno = 0;
        fail("cannot bind the pty at " + path);
    }
    return master;
}

// ---------------------------------------------------------------- stand-ins

void Sandbox::standin(const std::string &path, const StandIn &spec) {
    std::string blob;
    blob += "exit=" + std::to_string(spec.exit_code) + "\n";
    blob += "log=" + standin_log_path(path) + "\n";
    blob += std::string("stdin=") + (spec.record_stdin ? "1" : "0") + "\n";
    blob += "out=" + std::to_string(spec.out.size()) + "\n" + spec.out;
    blob += "err=" + std::to_string(spec.err.size()) + "\n" + spec.err;
    blob += "script=" + std::to_string(spec.script.size()) + "\n" + spec.script;
    std::uint64_t len = blob.size();
    // Read once per test program: fixtures lay dozens of stand-ins.
    static const std::string program = slurp(KEST_STANDIN_BIN);
    std::string image;
    image.reserve(program.size() + blob.size() + sizeof len + 8);
    image += program;
    image += blob;
    image.append(reinterpret_cast<const char *>(&len), sizeof len);
    image.append(kStandInMagic, 8);
    write(path, image, 0755);
}

std::vector<StandInCall> Sandbox::calls(const std::string &path) const {
    std::vector<StandInCall> out;
    std::string log = standin_log_path(path);
    if (!exists(log)) return out;
    std::string data = read(log);
    std::size_t pos = 0;
    auto read_num = [&](char end) {
        std::size_t e = data.find(end, pos);
        if (e == std::string::npos) throw SandboxError("corrupt stand-in log " + log);
        std::size_t n = std::stoul(data.substr(pos, e - pos));
        pos = e + 1;
        return n;
    };
    auto read_bytes = [&](std::size_t n) {
        if (pos + n + 1 > data.size()) throw SandboxError("corrupt stand-in log " + log);
        std::string s = data.substr(pos, n);
        pos += n + 1;  // and its newline
        return s;
    };
    while (pos < data.size()) {
        if (data.compare(pos, 5, "call ") != 0) throw SandboxError("corrupt stand-in log " + log);
        pos += 5;
        std::size_t argc = read_num('\n');
        StandInCall c;
        for (std::size_t i = 0; i < argc; ++i) c.argv.push_back(read_bytes(read_num(' ')));
        if (data.compare(pos, 6, "stdin ") == 0) {
            pos += 6;
            c.input = read_bytes(read_num(' '));
        }
        out.push_back(std::move(c));
    }
    return out;
}

// ---------------------------------------------------------------- running

void Sandbox::Impl::parse_log(const char *data, std::size_t len) {
    std::string s(data, len);
    LogLine line;
    std::size_t pos = 0;
    if (!s.empty() && s[0] == '<') {
        std::size_t gt = s.find('>');
        if (gt != std::string::npos) {
            int pri = std::atoi(s.substr(1, gt - 1).c_str());
            line.priority = pri & 7;
            line.facility = pri >> 3;
            pos = gt + 1;
        }
    }
    // "Mmm dd hh:mm:ss " then "tag: " (the tag may carry "[pid]").
    if (s.size() >= pos + 16 && s[pos + 3] == ' ' && s[pos + 15] == ' ') pos += 16;
    std::size_t colon = s.find(": ", pos);
    if (colon != std::string::npos) {
        line.tag = s.substr(pos, colon - pos);
        pos = colon + 2;
    }
    line.text = s.substr(pos);
    log.push_back(std::move(line));
}

void Sandbox::Impl::drain_log(int timeout_ms) {
    char buf[65536];
    for (;;) {
        struct pollfd p {log_fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        ssize_t n = ::recv(log_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) return;
        parse_log(buf, static_cast<std::size_t>(n));
        timeout_ms = 0;
    }
}

RunResult Sandbox::Impl::spawn(const std::function<void(int)> &body, const std::string &input,
                               int timeout_s, bool want_value) {
    int in[2], out[2], err[2], val[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) ||
        ::pipe2(val, O_CLOEXEC))
        fail("pipe");
    const pid_t pid = fork_inside(true);
    if (pid == 0) {
        for (int fd : {in[1], out[0], err[0], val[0]}) ::close(fd);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], out[1], err[1]}) ::close(fd);
        ::closelog();  // reconnect to the sandbox's /dev/log, not the host's
        ::setsid();
        body(val[1]);
        kest::exit_child(127);
    }
    for (int fd : {in[0], out[1], err[1], val[1]}) ::close(fd);
    // Readable once the child has ended; a daemon the program left behind
    // may hold the output pipes much longer.
    int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (ended < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        fail("pidfd_open");
    }

    RunResult r;
    std::string val_bytes;
    std::size_t written = 0;
    int in_fd = in[1];
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    if (input.empty()) close_fd(in_fd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int fds[3] = {out[0], err[0], val[0]};
    std::string *sinks[3] = {&r.out, &r.err, &val_bytes};
    for (bool done = false; !done;) {
        std::vector<pollfd> p;
        p.push_back({ended, POLLIN, 0});
        p.push_back({log_fd, POLLIN, 0});
        for (int fd : fds)
            if (fd >= 0) p.push_back({fd, POLLIN, 0});
        if (in_fd >= 0) p.push_back({in_fd, POLLOUT, 0});
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0 && !r.timed_out) {
            r.timed_out = true;
            ::kill(pid, SIGKILL);
            continue;
        }
        if (::poll(p.data(), p.size(), r.timed_out ? -1 : std::max(left, 1)) < 0 && errno != EINTR) break;
        for (auto &e : p) {
            if (!e.revents) continue;
            if (e.fd == ended) {
                done = true;
                continue;
            }
            if (e.fd == in_fd) {
                ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 || written == input.size()) close_fd(in_fd);
                continue;
            }
            if (e.fd == log_fd) {
                drain_log(0);
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                if (e.fd != fds[i]) continue;
                char buf[65536];
                ssize_t n = ::read(fds[i], buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close_fd(fds[i]);
                }
            }
        }
    }
    ::close(ended);
    for (int i = 0; i < 3; ++i) {
        if (fds[i] < 0) continue;
        ::fcntl(fds[i], F_SETFL, O_NONBLOCK);
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fds[i], buf, sizeof buf)) > 0)
            sinks[i]->append(buf, static_cast<std::size_t>(n));
        close_fd(fds[i]);
    }
    close_fd(in_fd);
    int status = 127 << 8;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    if (want_value) {
        r.value = RunResult::kNotReturned;
        if (val_bytes.size() == sizeof(int)) std::memcpy(&r.value, val_bytes.data(), sizeof(int));
    }
    // Whatever the child logged is queued by now.
    drain_log(0);
    return r;
}

RunResult Sandbox::run(const std::vector<std::string> &argv, const RunOptions &options) {
    if (argv.empty()) throw SandboxError("run: empty argument vector");
    return impl_->spawn(
        [&](int) {
            if (::chdir(options.cwd.c_str()) != 0) kest::exit_child(127);
            std::vector<char *> args, env;
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            for (const auto &e : options.env) env.push_back(const_cast<char *>(e.c_str()));
            env.push_back(nullptr);
            ::execve(args[0], args.data(), env.data());
            kest::exit_child(127);
        },
        options.input, options.timeout_seconds, false);
}

RunResult Sandbox::call(const std::function<int()> &fn, int timeout_seconds) {
    return impl_->spawn(
        [&](int value_fd) {
            int v = fn();
            ::fflush(nullptr);
            write_all(value_fd, &v, sizeof v);
            kest::exit_child(0);
        },
        "", timeout_seconds, true);
}

std::vector<LogLine> Sandbox::syslog() {
    impl_->drain_log(20);
    return impl_->log;
}

std::vector<std::string> Sandbox::log_texts() {
    std::vector<std::string> t;
    for (const auto &l : syslog()) t.push_back(l.text);
    return t;
}

pid_t Sandbox::keeper_pid() const { return impl_->init; }
const std::string &Sandbox::base() const { return impl_->base; }

}  // namespace kest::appliance
