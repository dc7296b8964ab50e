// The sandbox's own tests: what runs inside sees the appliance's paths and
// nothing of it reaches the host.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/sem.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kestrun.hpp"
#include "sandbox_fixture.hpp"
#include "testsupport.hpp"
#include "tree_snapshot.hpp"

using kest::appliance::RunOptions;
using kest::appliance::RunResult;
using kest::appliance::Sandbox;
using kest::appliance::SandboxTest;
using kest::appliance::StandIn;
using kest::testing::file_exists;
using kest::testing::read_file;

class HarnessSandbox : public SandboxTest {};

namespace {

std::string sh_out(Sandbox &sb, const std::string &script) {
    auto r = sb.run({"/bin/sh", "-c", script});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << script << "\n" << r.err;
    return r.out;
}

std::string ns_of(pid_t pid, const char *ns) {
    char buf[128] = {};
    std::string p = "/proc/" + std::to_string(pid) + "/ns/" + ns;
    ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

int processes_in_pid_ns(const std::string &ns) {
    int count = 0;
    DIR *d = opendir("/proc");
    while (struct dirent *e = readdir(d)) {
        pid_t pid = atoi(e->d_name);
        if (pid > 0 && ns_of(pid, "pid") == ns) ++count;
    }
    closedir(d);
    return count;
}

RunOptions input(const std::string &text) {
    RunOptions o;
    o.input = text;
    return o;
}

RunOptions timeout(int seconds) {
    RunOptions o;
    o.timeout_seconds = seconds;
    return o;
}

}  // namespace

// What is looked for on the host is this test's own (its pid in the text
// and the name), so nothing another test does there can fail it.
TEST_F(HarnessSandbox, WritesInsideNeverReachTheHost) {
    const std::string mark = "unique=\"kest_x86_" + std::to_string(::getpid()) + "\"";
    const std::string probe = "/usr/bin/kest-sandbox-probe." + std::to_string(::getpid());
    EXPECT_EQ(sh_out(sb(), "echo '" + mark + "' > /etc/kestinfo.conf && echo stand-in > " + probe +
                               " && cat /etc/kestinfo.conf"),
              mark + "\n");
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), mark + "\n");
    EXPECT_TRUE(sb().exists(probe));
    if (file_exists("/etc/kestinfo.conf")) {
        EXPECT_EQ(read_file("/etc/kestinfo.conf").find(mark), std::string::npos);
    }
    EXPECT_FALSE(file_exists(probe));
    // The host's programs are there, read through the overlay.
    EXPECT_EQ(sh_out(sb(), "test -x /bin/cp && test -x /usr/bin/xz && echo ok"), "ok\n");
}

TEST_F(HarnessSandbox, FixtureFilesKeepContentModeOwnerAndLinks) {
    sb().write("/etc/kestinfo.conf", "support_raid=\"yes\"\n", 0640, 1000, 100);
    sb().mkdir("/usr/kest/etc/services.d", 0750, 0, 100);
    sb().symlink("kestinfo.conf", "/etc/info-link");
    EXPECT_EQ(sh_out(sb(), "stat -c '%a %u %g' /etc/kestinfo.conf /usr/kest/etc/services.d && "
                           "cat /etc/info-link && readlink /etc/info-link"),
              "640 1000 100\n750 0 100\nsupport_raid=\"yes\"\nkestinfo.conf\n");

    // An absolute link is resolved inside the root, never on the host.
    // The name is this test's own, as the host is every test's.
    const std::string leaf = "kest-probe." + std::to_string(::getpid());
    sb().symlink("/etc", "/data/etc-link");
    sb().write("/data/etc-link/" + leaf, "inside\n");
    EXPECT_EQ(sb().read("/etc/" + leaf), "inside\n");
    EXPECT_FALSE(file_exists("/etc/" + leaf));
    EXPECT_TRUE(sb().exists("/data/etc-link"));
    EXPECT_TRUE(S_ISLNK(sb().lstat("/data/etc-link").st_mode));
    sb().remove("/etc/" + leaf);
    EXPECT_FALSE(sb().exists("/etc/" + leaf));
}

TEST_F(HarnessSandbox, SyslogLinesComeBackWithPriorityAndText) {
    auto r = sb().call([] {
        openlog("updater", 0, LOG_USER);
        syslog(LOG_WARNING, "%s:%d disk %s is full\n", "volume_get", 12, "/volume1");
        syslog(LOG_ERR, "second");
        return 0;
    });
    ASSERT_TRUE(r.exited);
    auto lines = sb().syslog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, LOG_WARNING);
    EXPECT_EQ(lines[0].facility, LOG_USER >> 3);
    EXPECT_EQ(lines[0].tag, "updater");
    EXPECT_EQ(lines[0].text, "volume_get:12 disk /volume1 is full\n");
    EXPECT_EQ(lines[1].priority, LOG_ERR);
    EXPECT_EQ(lines[1].text, "second");
}

// Each prefix form as the diagnostics write it comes back with N for its line
// numbers, and for the error suffix's; numbers elsewhere stay.
TEST_F(HarnessSandbox, LogTextsComeBackUnnumberedInEveryPrefixForm) {
    auto r = sb().call([] {
        KLIBCErrorSetFileLine(0x0D00, "file_check_dir", 345);
        KEST_LOG_ERR("colon form " KEST_ERR_FMT, KEST_ERR_ARGS);
        KEST_LOG_FN(LOG_ERR, "KESTOp", "operation form (2) a:3 ");
        KEST_LOG_FN_COLON(LOG_ERR, "KESTOp", "its colon form");
        KEST_LOG_FN_SPACED(LOG_ERR, "unit_name", "spaced form");
        KEST_LOG_BARE(LOG_ERR, "%s " KEST_FN_FMT ": under a unit", "crypt_str_crypt", KEST_FN_ARGS("KESTBufCrypt"));
        KEST_LOG_BARE(LOG_ERR, "open file (2) src:12 [0x0900 (null):0]");
        KEST_LOG_BARE(LOG_ERR, "src:12");
        return 0;
    });
    ASSERT_TRUE(r.exited);
    std::size_t seen = 0;
    EXPECT_EQ(kest::appliance::log_texts_since(sb(), seen),
              (std::vector<std::string>{"harness_sandbox_test:N colon form [0x0D00 file_check_dir:N]",
                                        "KESTOp(N) operation form (2) a:3 ", "KESTOp(N): its colon form",
                                        "unit_name (N) spaced form", "crypt_str_crypt KESTBufCrypt(N): under a unit",
                                        "open file (2) src:12 [0x0900 (null):N]", "src:12"}));
    EXPECT_EQ(seen, sb().log_texts().size());
    EXPECT_EQ(kest::appliance::log_texts_since(sb(), seen), std::vector<std::string>{});
}

TEST_F(HarnessSandbox, ManySyslogLinesFromAProgramAreAllKept) {
    // More lines than a datagram socket queues: the reader must keep up.
    auto r = sb().run({"/bin/sh", "-c", "i=0; while [ $i -lt 300 ]; do logger -t t line$i; i=$((i+1)); done"});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    auto texts = sb().log_texts();
    ASSERT_EQ(texts.size(), 300u);
    EXPECT_EQ(texts.front(), "line0");
    EXPECT_EQ(texts.back(), "line299");
}

TEST_F(HarnessSandbox, BackgroundWorkLogsOnWhileTheTestOnlyLooksAtFiles) {
    // A worker the call leaves behind (a detached refresh) logs more lines
    // than the socket queues while the test waits on a file of its.
    auto r = sb().call([] {
        if (::fork() == 0) {
            for (int i = 0; i < 100; ++i) syslog(LOG_INFO, "line%d", i);
            kest::UniqueFd(::open("/tmp/worker.done", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            kest::exit_child(0);
        }
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    bool done = false;
    for (int i = 0; i < 500 && !done; ++i) {
        done = sb().exists("/tmp/worker.done");
        if (!done) ::usleep(10000);
    }
    EXPECT_TRUE(done);
    auto texts = sb().log_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "line99");
}

TEST_F(HarnessSandbox, StandInRecordsItsArgumentVectorExactly) {
    StandIn spec;
    spec.exit_code = 3;
    spec.out = "answer\n";
    spec.err = "warn\n";
    sb().standin("/usr/kest/bin/kestacltool", spec);
    auto r = sb().run({"/bin/sh", "-c",
                       "/usr/kest/bin/kestacltool -c 'a b' '\"q\"' '' \"it's\" '$HOME' 'x;y'"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "answer\n");
    EXPECT_EQ(r.err, "warn\n");
    auto calls = sb().calls("/usr/kest/bin/kestacltool");
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> want = {"/usr/kest/bin/kestacltool", "-c", "a b", "\"q\"", "",
                                     "it's", "$HOME", "x;y"};
    EXPECT_EQ(calls[0].argv, want);
}

TEST_F(HarnessSandbox, StandInOverAHostToolWithStdinAndScript) {
    StandIn ps;
    ps.out = "  PID TTY STAT TIME COMMAND\n    1 ?   S    0:00 init\n";
    sb().standin("/bin/ps", ps);
    StandIn cksum;
    cksum.record_stdin = true;
    cksum.script = "echo \"args:$*\"; exit 4";
    sb().standin("/usr/bin/cksum", cksum);

    EXPECT_EQ(sh_out(sb(), "ps -Iwww"), ps.out);
    auto r = sb().run({"/usr/bin/cksum", "-o", "3"}, input("data\nmore"));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "args:-o 3\n");
    auto calls = sb().calls("/usr/bin/cksum");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].input, "data\nmore");
    EXPECT_EQ(sb().calls("/bin/ps").at(0).argv, (std::vector<std::string>{"ps", "-Iwww"}));
    EXPECT_TRUE(sb().calls("/usr/bin/nothing").empty());
    // The host's own tool is untouched.
    EXPECT_NE(read_file("/usr/bin/cksum").find("ELF"), std::string::npos);
    EXPECT_EQ(read_file("/usr/bin/cksum").find("KSTDTAIL"), std::string::npos);
}

TEST_F(HarnessSandbox, TmpfsVolumeHasExactlyItsSize) {
    sb().tmpfs("/volume1", 64u << 20);
    auto r = sb().call([] {
        struct statfs fs;
        if (statfs("/volume1", &fs) != 0) return -1;
        return static_cast<int>((static_cast<unsigned long long>(fs.f_blocks) * fs.f_bsize) >> 20);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 64);
    EXPECT_NE(sh_out(sb(), "cat /proc/mounts").find(" /volume1 tmpfs "), std::string::npos);
    sb().write("/volume1/upd@te/VERSION", "buildnumber=\"3211\"\n");
    EXPECT_EQ(sh_out(sb(), "cat /volume1/upd@te/VERSION"), "buildnumber=\"3211\"\n");
}

// The loop device's index is the host's, and another test may take it the
// moment this sandbox lets it go: what must hold after is that it no longer
// backs this sandbox's image, which is held open meanwhile so that no other
// file can take its device and inode.
TEST_F(HarnessSandbox, Ext2ImageIsMountedByTheProgramAndDetachedAfter) {
    std::string loop;
    std::string base;
    kest::UniqueFd image;
    kest::appliance::FileId image_id;
    {
        Sandbox box;
        base = box.base();
        loop = box.ext2("/dev/kestboot2", 8u << 20);
        const std::string backing =
            read_file("/sys/block/" + loop.substr(std::strlen("/dev/")) + "/loop/backing_file");
        ASSERT_EQ(backing.rfind(base + "/", 0), 0u) << backing << " is not in the sandbox's own tmpfs";
        const std::string keeper_view = "/proc/" + std::to_string(box.keeper_pid()) + "/root" +
                                        backing.substr(0, backing.find_last_not_of('\n') + 1);
        image.reset(::open(keeper_view.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(image) << keeper_view;
        image_id = kest::appliance::file_id(image.get());
        ASSERT_EQ(kest::appliance::loop_backing(loop), image_id);
        box.image_write("/dev/kestboot2", "/zImage", "kernel-old");
        EXPECT_TRUE(S_ISBLK(box.lstat("/dev/kestboot2").st_mode));
        auto r = box.run({"/bin/sh", "-c",
                          "mkdir -p /tmp/bootmnt && mount -t ext2 /dev/kestboot2 /tmp/bootmnt && "
                          "cat /tmp/bootmnt/zImage && echo ramdisk > /tmp/bootmnt/rd.gz && "
                          "grep -c ' /tmp/bootmnt ext2 ' /proc/mounts && umount /tmp/bootmnt"});
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
        EXPECT_EQ(r.out, "kernel-old1\n");
        EXPECT_EQ(box.image_read("/dev/kestboot2", "/rd.gz"), "ramdisk\n");
        EXPECT_TRUE(box.image_exists("/dev/kestboot2", "/zImage"));
        EXPECT_FALSE(box.image_exists("/dev/kestboot2", "/missing"));
        // Left mounted on purpose: the teardown must cope.
        box.run({"/bin/sh", "-c", "mount -t ext2 /dev/kestboot2 /tmp/bootmnt"});
    }
    EXPECT_NE(kest::appliance::loop_backing(loop), image_id) << loop << " still backs the sandbox's image";
    EXPECT_FALSE(file_exists(base));
    // Nothing of the sandbox is mounted on the host.
    EXPECT_EQ(read_file("/proc/self/mounts").find(base), std::string::npos);
}

TEST_F(HarnessSandbox, ADiskImageOutlivesItsSandbox) {
    std::string path;
    {
        kest::appliance::DiskImage disk(8u << 20);
        path = disk.path();
        {
            Sandbox box;
            box.ext2("/dev/md2", disk);
            box.mount_image("/dev/md2", "/volume1");
            // Written through the mount and left mounted: the teardown is
            // the power cycle that must bring it to the image.
            auto r = box.run({"/bin/sh", "-c", "mkdir /volume1/dir && echo kept > /volume1/dir/file"});
            EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
        }
        Sandbox next;
        next.ext2("/dev/md2", disk);
        EXPECT_EQ(next.image_read("/dev/md2", "/dir/file"), "kept\n");
        EXPECT_EQ(next.image_list("/dev/md2", "/"), (std::vector<std::string>{"dir", "lost+found"}));
        next.mount_image("/dev/md2", "/volume1");
        EXPECT_EQ(sh_out(next, "cat /volume1/dir/file"), "kept\n");
    }
    EXPECT_FALSE(file_exists(path));
}

// The keeper's pid and the namespace's number are the host's to give again
// once they are gone: both are held (a pidfd, a descriptor of the
// namespace) so that another test's processes never pass for them.
TEST_F(HarnessSandbox, KilledChildIsReportedAndLeavesNothingBehind) {
    kest::UniqueFd keeper, ns_held;
    std::string pid_ns;
    {
        Sandbox box;
        keeper.reset(static_cast<int>(::syscall(SYS_pidfd_open, box.keeper_pid(), 0)));
        ASSERT_TRUE(keeper);
        const std::string ns_path = "/proc/" + std::to_string(box.keeper_pid()) + "/ns/pid";
        ns_held.reset(::open(ns_path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(ns_held);
        pid_ns = ns_of(box.keeper_pid(), "pid");
        ASSERT_FALSE(pid_ns.empty());
        auto r = box.run({"/bin/sh", "-c", "sleep 1000 & kill -9 $$"});
        EXPECT_FALSE(r.exited);
        EXPECT_EQ(r.signal, SIGKILL);
        auto c = box.call([] {
            std::abort();
            return 0;
        });
        EXPECT_FALSE(c.exited);
        EXPECT_EQ(c.signal, SIGABRT);
        EXPECT_GE(processes_in_pid_ns(pid_ns), 2);  // init and the orphaned sleep
    }
    EXPECT_NE(::syscall(SYS_pidfd_send_signal, keeper.get(), 0, nullptr, 0), 0);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(processes_in_pid_ns(pid_ns), 0);
}

// What the descriptors of `pid` above 2 refer to ("pipe:[N]", "socket:[N]", a path).
std::vector<std::string> fd_targets(pid_t pid) {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) <= 2) continue;
        char buf[256] = {};
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
        if (n > 0) out.emplace_back(buf, static_cast<size_t>(n));
    }
    closedir(d);
    return out;
}

// A keeper holding the first sandbox's control pipe kept that sandbox alive
// past its end, until the second went too.
TEST_F(HarnessSandbox, ASecondSandboxsKeeperHoldsNothingOfTheFirst) {
    int extra[2];
    ASSERT_EQ(pipe(extra), 0);
    const std::vector<std::string> before = fd_targets(getpid());
    Sandbox second;
    close(extra[0]);
    close(extra[1]);
    std::vector<std::string> shared;
    for (const std::string &t : fd_targets(second.keeper_pid()))
        if (std::find(before.begin(), before.end(), t) != before.end()) shared.push_back(t);
    EXPECT_EQ(shared, std::vector<std::string>{});
}

TEST_F(HarnessSandbox, RunReportsExitCodeValueAndTimeout) {
    auto r = sb().run({"/bin/sh", "-c", "cat; exit 7"}, input("in"));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "in");
    EXPECT_EQ(sb().run({"/nonexistent"}).exit_code, 127);
    EXPECT_EQ(sb().call([] { return 42; }).value, 42);
    EXPECT_EQ(sh_out(sb(), "pwd; id -u"), "/\n0\n");

    auto slow = sb().run({"/bin/sleep", "100"}, timeout(1));
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.signal, SIGKILL);
}

// A function that ends its process before it returns (exit(), or a
// sanitizer's report, which exits with 1) has no value: it must not read as
// one that returned 0.
TEST_F(HarnessSandbox, CallThatNeverReturnedHasNoValue) {
    const struct {
        const char *what;
        std::function<int()> fn;
        int exit_code, value;
    } cases[] = {
        {"returns 0", [] { return 0; }, 0, 0},
        {"returns 3", [] { return 3; }, 0, 3},
        {"_exit(0)", []() -> int { ::_exit(0); }, 0, RunResult::kNotReturned},
        {"_exit(1), as a sanitizer ends", []() -> int { ::_exit(1); }, 1, RunResult::kNotReturned},
    };
    for (const auto &c : cases) {
        const auto r = sb().call(c.fn);
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(r.value, c.value) << c.what;
    }
}

// The host's System V keys are every process's: the key is this test
// process's own (its pid), so no other test can have made it there.
TEST_F(HarnessSandbox, SemaphoresStayInTheSandboxIpcNamespace) {
    const key_t key = static_cast<key_t>(0x40000000 | ::getpid());
    auto r = sb().call([key] { return semget(key, 1, IPC_CREAT | 0600) >= 0 ? 0 : 1; });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().call([key] { return semget(key, 1, 0) >= 0 ? 0 : 1; }).value, 0);
    EXPECT_LT(semget(key, 1, 0), 0);  // the host never sees it
}

TEST_F(HarnessSandbox, KernelFilesAndSerialPty) {
    sb().kernel_file("kest_install_flag", "0\n");
    EXPECT_EQ(sh_out(sb(), "cat /proc/sys/kernel/kest_install_flag; echo 1 > "
                           "/proc/sys/kernel/kest_install_flag; test -s /proc/sys/kernel/hostname "
                           "&& echo host"),
              "0\nhost\n");
    EXPECT_EQ(sb().read("/proc/sys/kernel/kest_install_flag"), "1\n");

    int master = sb().pty("/dev/ttyS1");
    auto r = sb().run({"/bin/sh", "-c", "printf 'AT+1' > /dev/ttyS1"});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    struct pollfd p {master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char buf[16] = {};
    EXPECT_EQ(read(master, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "AT+1");
}

// ------------------------------------------------------------ own network

class OwnNetworkSandbox : public SandboxTest {
protected:
    kest::appliance::SandboxOptions sandbox_options() const override {
        kest::appliance::SandboxOptions o;
        o.own_network = true;
        return o;
    }
};

namespace {

// A TCP listener of the test process (the host's network) on 127.0.0.1.
struct HostListener {
    int fd = -1;
    int port = 0;
    HostListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~HostListener() { ::close(fd); }
};

// Whether /proc/net/tcp, read inside, lists a local port (upper-case hex).
std::string port_listed_script(int port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", port);
    return std::string("grep -q ':") + hex + " ' /proc/net/tcp && echo listed || echo absent";
}

}  // namespace

TEST_F(OwnNetworkSandbox, SeesOnlyItsOwnSocketsOnAnUpLoopback) {
    HostListener host;
    ASSERT_GT(host.port, 0);
    EXPECT_EQ(sh_out(sb(), port_listed_script(host.port)), "absent\n");
    const int port = host.port;
    auto r = sb().call([port] {
        // The host's listener is not reachable from here ...
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        REQUIRE(::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno == ECONNREFUSED);
        ::close(c);
        // ... but a listener of its own on the same port is, over loopback.
        int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        REQUIRE(::bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(l, 1) == 0);
        c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        REQUIRE(::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // Loopback alone, and up.
    EXPECT_EQ(sh_out(sb(), "ip -o link | wc -l; ip -o link show lo | grep -c '[<,]UP[,>]'"), "1\n1\n");
}

TEST_F(OwnNetworkSandbox, IptablesRulesStayInside) {
    auto r = sb().run({"/usr/sbin/iptables", "-A", "INPUT", "-p", "tcp", "--dport", "4999", "-j", "DROP"});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
    EXPECT_NE(sh_out(sb(), "iptables -S INPUT").find("--dport 4999 -j DROP"), std::string::npos);
    // A sandbox on the host's network does not see the rule.
    Sandbox plain;
    EXPECT_EQ(sh_out(plain, "iptables -S INPUT | grep -c 'dport 4999' || true"), "0\n");
}

TEST_F(HarnessSandbox, WithoutTheOptionTheHostsSocketsShow) {
    HostListener host;
    ASSERT_GT(host.port, 0);
    EXPECT_EQ(sh_out(sb(), port_listed_script(host.port)), "listed\n");
    EXPECT_EQ(ns_of(sb().keeper_pid(), "net"), ns_of(::getpid(), "net"));
}

namespace {

// Every entry at and below the paths as the test process sees it (type and
// mode, owner, modification time, bytes or target), and the mounts below
// them with the directory each shows: equal exactly when the trees are.
std::string tree_print(Sandbox &sb, const std::vector<std::string> &paths) {
    std::string out;
    std::function<void(const std::string &)> walk = [&](const std::string &p) {
        if (!sb.exists(p)) return out.append(p + " absent\n"), void();
        const struct stat st = sb.lstat(p);
        out += p + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
               std::to_string(st.st_gid) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) out += " [" + sb.read(p) + "]";
        out += "\n";
        if (S_ISDIR(st.st_mode))
            for (const std::string &n : sb.list(p)) walk(p + "/" + n);
    };
    for (const std::string &p : paths) walk(p);
    return out + sh_out(sb, "cut -d' ' -f4,5 /proc/self/mountinfo | grep ' /vol/' || true") +
           sh_out(sb, "readlink /vol/link");
}

}  // namespace

// Whatever an attempt changes in the saved trees, a restore lays back: the
// same entries, bytes, modes, owners and times, the same binds, and the kept
// file as the very inode it was.
TEST_F(HarnessSandbox, ASnapshotLaysBackWhatAnyChangeDid) {
    sb().tmpfs("/vol", 1 << 20);
    sb().write("/vol/a", "alpha", 0640, 1001, 100);
    sb().write("/vol/d/b", "beta");
    sb().write("/vol/@low@/x", "in the lower directory", 0600);
    sb().mkdir("/vol/share", 0700);
    sb().symlink("a", "/vol/link");
    sb().write("/etc/one.conf", "one\n");
    sb().write("/etc/kept.conf", "kept\n");
    sh_out(sb(), "mount --bind /vol/@low@ /vol/share && touch -d @1600000000 /vol/a /etc/kept.conf");
    const std::vector<std::string> paths = {"/vol", "/etc/one.conf", "/etc/none", "/etc/kept.conf"};
    const std::string saved = tree_print(sb(), paths);
    kest::appliance::TreeSnapshot snap(sb(), paths, {"/etc/kept.conf"});
    ASSERT_TRUE(snap.saved());
    const ino_t kept = sb().lstat("/etc/kept.conf").st_ino;
    EXPECT_EQ(tree_print(sb(), paths), saved) << "the saving changed nothing";
    const struct {
        const char *what, *change;
    } changes[] = {
        {"bytes rewritten in place", "echo omega > /vol/a; echo x > /vol/share/x"},
        {"files removed", "rm /vol/d/b /etc/one.conf"},
        {"entries added", "mkdir -p /vol/new/deep && echo n > /vol/new/deep/f && echo n > /etc/none"},
        {"modes, owners and times", "chmod 0777 /vol/d && chown 7:7 /vol/a && touch /vol/@low@/x"},
        {"a directory replaced by a file", "rm -r /vol/d && echo d > /vol/d"},
        {"the bind off and its directories moved",
         "umount /vol/share && rmdir /vol/share && mv /vol/@low@ /vol/@gone@"},
        {"another bind on", "mount --bind /vol/@low@ /vol/d"},
        {"the bind moved", "umount /vol/share && mkdir /vol/s2 && mount --bind /vol/@low@ /vol/s2"},
        {"the kept file replaced by a rename", "echo new > /etc/k.new && mv /etc/k.new /etc/kept.conf"},
        {"the kept file written in place", "echo longer and new > /etc/kept.conf"},
        {"a link retargeted", "ln -sfn d /vol/link"},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        sh_out(sb(), c.change);
        ASSERT_NE(tree_print(sb(), paths), saved) << "the change changed nothing";
        ASSERT_TRUE(snap.restore());
        EXPECT_EQ(tree_print(sb(), paths), saved);
        EXPECT_EQ(sb().lstat("/etc/kept.conf").st_ino, kept);
    }
}
