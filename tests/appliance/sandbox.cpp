// The appliance sandbox's keeper: the process that holds its namespaces and
// lays out its root, the sandbox's making and its end, and the children
// that join it. The root's files, its mounts and images, and the stand-ins
// and runs are in the sandbox_*.cpp files beside this one.
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/openat2.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fd_read.hpp"
#include "kestrun.hpp"
#include "sandbox.hpp"
#include "sandbox_impl.hpp"

namespace kest::appliance {

std::mutex &fork_gate() {
    static std::mutex gate;
    return gate;
}

namespace detail {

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

std::string read_all_fd(int fd) { return kest::testing::read_fd(fd).value_or(std::string()); }

std::string slurp(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot read " + path);
    auto content = kest::testing::read_fd(fd);
    ::close(fd);
    if (!content) fail("cannot read " + path);
    return std::move(*content);
}

int open_in_root(int root_fd, const std::string &path, int flags, mode_t mode) {
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const std::string rel = trim_slashes(path);
    return static_cast<int>(::syscall(SYS_openat2, root_fd, rel.empty() ? "." : rel.c_str(), &how, sizeof how));
}

std::string parent_of(const std::string &path) {
    std::string p = "/";
    p += trim_slashes(path);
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

}  // namespace detail

using namespace detail;

bool in_ci() {
    const char *ci = std::getenv("CI");
    return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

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
[[noreturn]] void init_main(const std::string &base, int ready, int ctl, bool own_network, std::size_t room) {
    auto die = [&](const std::string &what) {
        std::string msg = what + ": " + std::strerror(errno);
        kest::write_whole(ready, msg.data(), msg.size());
        kest::exit_child(1);
    };
    const std::string root = base + "/root";
    const std::string size = "mode=0755,size=" + std::to_string(room);
    if (::mount("kest-sandbox", base.c_str(), "tmpfs", 0, size.c_str()) != 0)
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
        if (fd < 0 || !kest::write_whole(fd, text, std::strlen(text))) die(std::string("write ") + name);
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

    kest::write_whole(ready, "ok", 2);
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
            kest::write_whole(ready[1], msg.data(), msg.size());
            kest::exit_child(1);
        }
        if (net && !loopback_up()) {
            std::string msg = std::string("loopback up: ") + std::strerror(errno);
            kest::write_whole(ready[1], msg.data(), msg.size());
            kest::exit_child(1);
        }
        init_main(m.base, ready[1], ctl[0], options.own_network, options.room);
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

void Sandbox::Impl::child_prologue() const {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (ctl >= 0) ::close(ctl);
    if (root_fd >= 0) ::close(root_fd);
    if (pid_ns >= 0) ::close(pid_ns);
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

pid_t Sandbox::keeper_pid() const { return impl_->init; }
const std::string &Sandbox::base() const { return impl_->base; }

}  // namespace kest::appliance
