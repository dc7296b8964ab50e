// The USB and SD copy destination: stored in kestinfo.conf under its lock,
// reset when its share goes, and scemd told whether the copy in progress
// fits (a real process named scemd, real tmpfs volumes).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "kestrun.hpp"
#include "share_fixture.hpp"

using kest::appliance::log_matching;

namespace {

// Inside Sandbox::call: a process named `name` (its comm), sleeping until
// signalled, whose pid the scemd pid file holds.
kest::Child daemon_in_pid_file(const std::string &name) {
    ::mkdir("/tmp/bin", 0755);
    // A symlink to sleep under `name`, so the process it runs takes that name as its comm.
    const std::string path = "/tmp/bin/" + name;
    ::symlink("/bin/sleep", path.c_str());
    // Sleeps 600 seconds, far longer than any test, so it ends only when signalled or killed.
    kest::Child c = kest::spawn(kest::Argv(path, {name, "600"}));
    ::mkdir("/var/run", 0755);
    // The pid file holds the child's pid followed by a newline.
    if (FILE *f = std::fopen(KEST_USBCOPY_SCEMD_PID_FILE, "w")) {
        std::fprintf(f, "%d\n", static_cast<int>(c.pid()));
        std::fclose(f);
    }
    // Until it runs as itself, its comm is the test's.
    for (int i = 0; i < 200; ++i) {
        char comm[32] = {};
        const std::string p = "/proc/" + std::to_string(c.pid()) + "/comm";
        if (FILE *f = std::fopen(p.c_str(), "r")) {
            (void)!std::fgets(comm, sizeof comm, f);
            std::fclose(f);
        }
        // Polls up to 200 times at 5 ms, about one second, until /proc shows the new comm. The
        // child is returned even if the comm never changes.
        if (name + "\n" == comm) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return c;
}

// The signal that ended the child within a second, 0 when it still runs
// (it is then killed).
int ended_by(kest::Child &child) {
    // Polls every 10 ms for about one second. A death by signal gives that signal's number, and a
    // normal exit gives -1.
    for (int waited = 0; waited <= 1000; waited += 10) {
        if (std::optional<kest::Result> r = child.try_wait()) return r->signaled() ? r->signal() : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If it is still running, it is killed and reaped so no process outlives the call, and 0 is
    // returned.
    child.kill(SIGKILL);
    child.wait();
    return 0;
}

// A refusal sets a code of its own, as every failure does.
bool refused(int (*notify)(int), int sig) {
    // A marker code is preset: a refusal must return -1 and also replace the marker with some
    // other non-zero code.
    KLIBCErrorSet(0x7F00);
    return notify(sig) == -1 && KLIBCErrorGet() != 0x7F00 && KLIBCErrorGet() != 0;
}

// A record with only a name and a path; everything else is zero.
KESTSHARE record(const char *name, const char *path) {
    KESTSHARE s{};
    s.szName = const_cast<char *>(name);
    s.szPath = const_cast<char *>(path);
    return s;
}

}  // namespace

class UsbCopySandbox : public ShareSandboxBase {
protected:
    void prepare_sandbox() override {
        ShareSandboxBase::prepare_sandbox();
        // Stops here if the base preparation already failed fatally.
        if (HasFatalFailure()) return;
        // The model has four disks and the USB copy feature. kestusbcam's calls are recorded so
        // tests can check them.
        model("maxdisks=\"4\"\nusbcopy=\"yes\"\n");
        sb().standin("/usr/kest/bin/kestusbcam");
    }
    // Tests compare this whole text exactly, so any added or lost line fails.
    std::string info() { return sb().read("/etc/kestinfo.conf"); }
};

TEST_F(UsbCopySandbox, ADeletedDestinationIsReset) {
    const struct {
        const char *deleted, *configured;
        bool public_exists;
        int result;
        const char *after;  // the destination's value after
    } cases[] = {
        {"music", "photo", true, 0, "photo"},
        {"Music", "music", true, 0, "music"},
        {"public", "public", true, 1, ""},
        {"music", "music", true, 1, "public"},
        {"music", "music", false, 1, ""},
    };
    // Each case runs for both types: 1 uses usbcopyfolder and 2 uses sdcopyfolder.
    for (int type : {1, 2}) {
        const std::string key = type == 1 ? "usbcopyfolder" : "sdcopyfolder";
        for (const auto &c : cases) {
            SCOPED_TRACE(key + " " + c.deleted + " " + c.configured);
            conf(share_section("photo", "/volume1/photo") +
                 (c.public_exists ? share_section("public", "/volume1/public") : ""));
            // The file is rewritten for each case, so every run starts from one configured value
            // plus an unrelated line that must survive.
            sb().write("/etc/kestinfo.conf", "runsamba=no\n" + key + "=\"" + c.configured + "\"\n");
            // Deleting another share, even one differing only in case, returns 0 and changes
            // nothing. Deleting the configured share returns 1 and falls back to public, unless
            // public is the deleted share or does not exist; then the value becomes empty.
            auto r = sb().call([&] { return USBCopyResetShareFolder(type, c.deleted, c.configured); });
            ASSERT_TRUE(r.exited) << r.err;
            EXPECT_EQ(r.value, c.result);
            EXPECT_EQ(info(), "runsamba=no\n" + key + "=\"" + c.after + "\"\n");
        }
    }
    auto r = sb().call([] {
        REQUIRE(USBCopyResetShareFolder(1, nullptr, "a") == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(USBCopyResetShareFolder(1, "a", nullptr) == -1);
        REQUIRE(USBCopyResetShareFolder(0, "a", "a") == -1);
        REQUIRE(USBCopySetDestFolder(3, nullptr) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    // The three refused resets and the refused type-3 set each log once, four lines in all.
    EXPECT_EQ(log_matching(sb(), "Bad parameter").size(), 4u);
}

TEST_F(UsbCopySandbox, TheDestinationOfAGoneShareFallsBackToTheDefault) {
    const struct {
        const char *stored;  // the key's line, or none
        bool public_exists;
        const char *got;
    } cases[] = {
        {"usbcopyfolder=\"photo\"\n", true, "photo"},
        {"usbcopyfolder=\"gone\"\n", true, "public"},
        {"", true, "public"},
        {"usbcopyfolder=\"gone\"\n", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        conf(share_section("photo", "/volume1/photo") +
             (c.public_exists ? share_section("public", "/volume1/public") : ""));
        sb().write("/etc/kestinfo.conf", std::string("runsamba=no\n") + c.stored);
        auto r = sb().call([] {
            // out starts as junk, so each case shows the result is written, an empty string
            // included.
            char out[64] = "junk";
            // A stored share that exists is kept. A gone or absent value falls back to public, or
            // to an empty string when public does not exist.
            REQUIRE(USBCopyGetDestFolder(1, out, sizeof out) == 0);
            std::fputs(out, stdout);
            return 0;
        });
        ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
        EXPECT_EQ(r.out, c.got);
    }
    conf(share_section("public", "/volume1/public"));
    auto r = sb().call([] {
        char out[64];
        // Type 0 is refused, a null output fails, and 5 is not accepted by the conf getter.
        REQUIRE(USBCopyGetDestFolder(0, out, sizeof out) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(USBCopyGetDestFolder(1, nullptr, 0) == -1);
        REQUIRE(USBCopyFolderConfGet(5, out, sizeof out) == -1);
        // The default name "public" needs 7 bytes with its NUL, so a size of 6 fails and 7
        // succeeds with a return of 1.
        REQUIRE(CheckUsbDefaultFolderExist(1, out, 6) == -1);
        REQUIRE(CheckUsbDefaultFolderExist(1, out, 7) == 1 && std::strcmp(out, "public") == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

TEST_F(UsbCopySandbox, ScemdHearsWhetherTheCopyInProgressFits) {
    // Used bytes of the device's data against the free bytes of the new
    // destination, both on volumes of their own.
    const struct {
        const char *volume, *device;
        std::size_t volume_bytes, device_used;
        int signal;
    } cases[] = {
        {"/volume1", "/volumeUSB1", 4u << 20, 1u << 20, SIGUSR1},
        {"/volume2", "/volumeUSB2", 2u << 20, 3u << 20, SIGUSR2},
    };
    // In the first case, 1 MiB used against a 4 MiB destination fits, so scemd gets SIGUSR1. In
    // the second, 3 MiB against 2 MiB does not fit, so it gets SIGUSR2.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.volume);
        sb().tmpfs(c.volume, c.volume_bytes);
        sb().tmpfs(c.device, 8u << 20);
        sb().mkdir(std::string(c.volume) + "/dst");
        sb().write(std::string(c.device) + "/usbshare/data", std::string(c.device_used, 'x'));
        // The applying file names the device and the data path whose used bytes are measured.
        sb().write(KEST_USBCOPY_APPLYING_FILE,
                   std::string("usbcopydev=\"sdq1\"\nusbcopypath=\"") + c.device + "/usbshare\"\n");
        const std::string path = std::string(c.volume) + "/dst";
        auto r = sb().call([&] {
            kest::Child scemd = daemon_in_pid_file("scemd");
            const KESTSHARE dst = record("dst", path.c_str());
            // Setting the destination stores it and signals scemd; ended_by reports which signal
            // ended it.
            REQUIRE(USBCopySetDestFolder(1, &dst) == 0);
            return ended_by(scemd);
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, c.signal);
        EXPECT_NE(info().find("usbcopyfolder=\"dst\"\n"), std::string::npos);
    }
    // With a copy in progress, the camera check never ran.
    EXPECT_TRUE(sb().calls("/usr/kest/bin/kestusbcam").empty());

    // No destination: scemd is told to stop.
    auto r = sb().call([] {
        kest::Child scemd = daemon_in_pid_file("scemd");
        // A null destination stores an empty value and sends SIGUSR2.
        REQUIRE(USBCopySetDestFolder(2, nullptr) == 0);
        return ended_by(scemd);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, SIGUSR2);
    EXPECT_NE(info().find("sdcopyfolder=\"\"\n"), std::string::npos);
}

TEST_F(UsbCopySandbox, NoSignalWithoutACopyInProgressOrToAnotherProcess) {
    sb().tmpfs("/volume1", 4u << 20);
    sb().mkdir("/volume1/dst");
    // No device named: the camera check runs, scemd is left alone.
    auto r = sb().call([] {
        kest::Child scemd = daemon_in_pid_file("scemd");
        const KESTSHARE dst = record("dst", "/volume1/dst");
        REQUIRE(USBCopySetDestFolder(1, &dst) == 0);
        return ended_by(scemd);
    });
    ASSERT_TRUE(r.exited) << r.err;
    // Without an applying file, scemd is still alive after a second, and kestusbcam ran once with
    // --detect.
    EXPECT_EQ(r.value, 0);
    const auto calls = sb().calls("/usr/kest/bin/kestusbcam");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/kest/bin/kestusbcam", "--detect"}));

    // A device without a data path: nothing more.
    sb().write(KEST_USBCOPY_APPLYING_FILE, "usbcopydev=\"sdq1\"\n");
    r = sb().call([] {
        kest::Child scemd = daemon_in_pid_file("scemd");
        const KESTSHARE dst = record("dst", "/volume1/dst");
        REQUIRE(USBCopySetDestFolder(1, &dst) == 0);
        return ended_by(scemd);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // A device without a path sends no signal and makes no second kestusbcam call, so the count
    // stays at 1.
    EXPECT_EQ(sb().calls("/usr/kest/bin/kestusbcam").size(), 1u);

    // The pid file names a process that is not scemd, the sandbox's init,
    // or nothing at all; or the signal is another; or the model has no copy
    // button.
    r = sb().call([] {
        kest::Child other = daemon_in_pid_file("sleep");
        // A process whose comm is sleep, not scemd, is refused and keeps running.
        REQUIRE(refused(USBCopyScemdNotify, SIGUSR1));
        REQUIRE(ended_by(other) == 0);
        kest::Child scemd = daemon_in_pid_file("scemd");
        // SIGKILL and signal 40 are refused even when the target is a real scemd.
        REQUIRE(refused(USBCopyScemdNotify, SIGKILL) && refused(USBCopyScemdNotify, 40));
        // Pids 1 (the sandbox's init), 0, a negative value and a non-number are each refused, and
        // scemd survives them all.
        for (const char *pid : {"1\n", "0\n", "-5\n", "x\n"}) {
            FILE *f = std::fopen(KEST_USBCOPY_SCEMD_PID_FILE, "w");
            std::fputs(pid, f);
            std::fclose(f);
            REQUIRE(refused(USBCopyScemdNotify, SIGUSR1));
        }
        REQUIRE(ended_by(scemd) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    // With both copy features off, the signal is refused; with only sdcopy on, it is sent.
    model("maxdisks=\"4\"\nusbcopy=\"no\"\nsdcopy=\"no\"\n");
    r = sb().call([] {
        kest::Child scemd = daemon_in_pid_file("scemd");
        REQUIRE(refused(USBCopyScemdNotify, SIGUSR1));
        REQUIRE(ended_by(scemd) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    model("maxdisks=\"4\"\nsdcopy=\"yes\"\n");
    r = sb().call([] {
        kest::Child scemd = daemon_in_pid_file("scemd");
        REQUIRE(USBCopyScemdNotify(SIGUSR1) == 0);
        return ended_by(scemd);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, SIGUSR1);
}

TEST_F(UsbCopySandbox, AHeldLockOrANameThatIsNoShareNameChangesNothing) {
    const std::string before = "runsamba=no\nusbcopyfolder=\"photo\"\n";
    sb().write("/etc/kestinfo.conf", before);
    auto r = sb().call([] {
        // Makes sure the lock directory exists before the kestinfo lock file is opened.
        REQUIRE(KLIBCFileLockCheckDir() == 0);
        const int fd = ::open("/tmp/lock/lock_kestinfo", O_RDWR | O_CLOEXEC);
        // While this exclusive flock is held, SetDestFolder returns -1, logs one lock failure and
        // leaves the file unchanged.
        REQUIRE(fd >= 0 && ::flock(fd, LOCK_EX) == 0);
        const KESTSHARE dst = record("dst", "/volume1/dst");
        REQUIRE(USBCopySetDestFolder(1, &dst) == -1);
        ::close(fd);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(info(), before);
    EXPECT_EQ(log_matching(sb(), "Failed to lock kestinfo").size(), 1u);

    r = sb().call([] {
        // Names with a quote, a newline or a leading dash are refused, so none of them can add a
        // line to kestinfo.conf.
        for (const char *name : {"x\"\nrunsamba=yes", "a\nb", "\"", "-rf"}) {
            const KESTSHARE dst = record(name, "/volume1/dst");
            REQUIRE(USBCopySetDestFolder(1, &dst) == -1);
        }
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(info(), before);
}
