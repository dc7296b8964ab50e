// Disk-wiping runs: finding a runner's status file, its progress, and
// stopping it, with status files only root could have placed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "kestcore.h"
#include "kestdisk.h"
#include "sandbox_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;

namespace {

// A process that waits to be killed, optionally as another user.
pid_t runner(uid_t uid = 0) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (uid != 0 && ::setuid(uid) != 0) ::_exit(1);
        ::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    ::read(ready[0], &c, 1);
    ::close(ready[0]);
    return pid;
}

// A pid that no process has: a child that has already been reaped.
pid_t dead_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::string status_path(const char *disk, pid_t pid) {
    return std::string("/tmp/kestdd/kestdd.") + disk + "." + std::to_string(pid);
}

bool write_status(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// Ends a runner and gives the signal that did: SIGKILL when a call before
// killed it (a fatal signal decides the end as it is sent), else SIGTERM,
// sent here. Nothing waits on the clock for a death that may be slow to come.
int ended_by(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 1000;
}

void stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

class DiskDDTest : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/tmp/kestdd", 0700);
    }
};

TEST_F(DiskDDTest, LiveRunnerIsFoundReadAndKilled) {
    auto r = sb().call([] {
        const pid_t dead = dead_pid();
        const pid_t live = runner();
        REQUIRE(write_status(status_path("sda", dead), "1/2\n"));
        REQUIRE(write_status(status_path("sda", live), "1048576/4294967296\n"));
        REQUIRE(write_status(status_path("sdab", live), "5/6\n"));

        char file[64];
        int pid = 0;
        REQUIRE(KESTDiskDDStatusFileGet("/dev/sda", file, sizeof file, &pid) == 0);
        REQUIRE(pid == live);
        REQUIRE(status_path("sda", live) == file);
        REQUIRE(::access(status_path("sda", dead).c_str(), F_OK) != 0);  // the dead one is gone
        REQUIRE(::access(status_path("sdab", live).c_str(), F_OK) == 0);
        REQUIRE(KESTDiskDDStatusFileGet("sda", nullptr, 0, nullptr) == 0);
        // A file name that does not fit is not cut.
        REQUIRE(KESTDiskDDStatusFileGet("sda", file, 10, &pid) == -1);

        uint64_t done = 0, total = 0;
        REQUIRE(KESTDiskDDStatusGet("/dev/sda", &done, &total) == 0);
        REQUIRE(done == 1);
        REQUIRE(total == 4096);

        REQUIRE(KESTDiskDDKill("/dev/sda") == 0);
        REQUIRE(ended_by(live) == SIGKILL);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(DiskDDTest, NoRunnerAndUnreadableProgress) {
    auto r = sb().call([] {
        uint64_t done = 7, total = 8;
        REQUIRE(KESTDiskDDStatusFileGet("/dev/sdb", nullptr, 0, nullptr) == -1);
        REQUIRE(KESTDiskDDStatusGet("/dev/sdb", &done, &total) == 0);
        REQUIRE(done == 7 && total == 8);
        REQUIRE(KESTDiskDDKill("/dev/sdb") == 0);
        REQUIRE(KESTDiskDDKill(nullptr) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);

        const pid_t live = runner();
        REQUIRE(write_status(status_path("sdb", live), "half done\n"));
        const int garbage = KESTDiskDDStatusGet("/dev/sdb", &done, &total);
        REQUIRE(write_status(status_path("sdb", live), ""));
        const int empty = KESTDiskDDStatusGet("/dev/sdb", &done, &total);
        stop(live);
        REQUIRE(garbage == -1);
        REQUIRE(empty == -1);
        REQUIRE(done == 7 && total == 8);
        // A pid of 0 names no runner (a signal to it would reach our group).
        REQUIRE(write_status("/tmp/kestdd/kestdd.sdb.0", "1/2\n"));
        REQUIRE(KESTDiskDDStatusFileGet("/dev/sdb", nullptr, 0, nullptr) == -1);
        REQUIRE(KESTDiskDDKill("/dev/sdb") == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(log_matching(sb(), "Bad parameters").size(), 1u);
}

// Status files are trusted only where only root can have put them.
TEST_F(DiskDDTest, FilesAnyoneCouldPlantAreDisregarded) {
    auto r = sb().call([] {
        const pid_t live = runner();
        const std::string file = status_path("sdc", live);
        int failed = 0;
        auto found = [] { return KESTDiskDDStatusFileGet("/dev/sdc", nullptr, 0, nullptr) == 0; };

        REQUIRE(write_status(file, "1/2\n"));
        if (!found()) failed = __LINE__;
        // Owned by another user.
        if (!failed && ::chown(file.c_str(), 1000, 1000) != 0) failed = __LINE__;
        if (!failed && found()) failed = __LINE__;
        ::unlink(file.c_str());
        // A link to some other file.
        REQUIRE(write_status("/tmp/elsewhere", "1/2\n"));
        if (!failed && ::symlink("/tmp/elsewhere", file.c_str()) != 0) failed = __LINE__;
        if (!failed && found()) failed = __LINE__;
        ::unlink(file.c_str());
        // A second name of a root file.
        if (!failed && ::link("/tmp/elsewhere", file.c_str()) != 0) failed = __LINE__;
        if (!failed && found()) failed = __LINE__;
        ::unlink(file.c_str());
        // A proper file in a directory that others may write to.
        REQUIRE(write_status(file, "1/2\n"));
        if (!failed && ::chmod("/tmp/kestdd", 0777) != 0) failed = __LINE__;
        if (!failed && found()) failed = __LINE__;
        if (!failed && KESTDiskDDKill("/dev/sdc") != 0) failed = __LINE__;
        ::chmod("/tmp/kestdd", 0700);
        // A directory of another user.
        if (!failed && ::chown("/tmp/kestdd", 1000, 1000) != 0) failed = __LINE__;
        if (!failed && found()) failed = __LINE__;
        ::chown("/tmp/kestdd", 0, 0);
        // The directory itself a link.
        ::rename("/tmp/kestdd", "/tmp/kestdd.real");
        if (!failed && ::symlink("/tmp/kestdd.real", "/tmp/kestdd") != 0) failed = __LINE__;
        if (!failed && found()) failed = __LINE__;

        const int ended = ended_by(live);
        if (failed != 0) return failed;
        REQUIRE(ended == SIGTERM);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(DiskDDTest, KillSparesAProcessThatIsNotTheRunner) {
    auto r = sb().call([] {
        // The runner died without removing its file and its pid went to a
        // process started after the file was last written.
        const pid_t later = runner();
        const std::string file = status_path("sdd", later);
        REQUIRE(write_status(file, "1/2\n"));
        struct timespec old[2];
        ::clock_gettime(CLOCK_REALTIME, &old[0]);
        old[0].tv_sec -= 3600;
        old[1] = old[0];
        REQUIRE(::utimensat(AT_FDCWD, file.c_str(), old, 0) == 0);
        const int killedLater = KESTDiskDDKill("/dev/sdd");
        const int laterEnded = ended_by(later);
        ::unlink(file.c_str());

        // A process of another user.
        const pid_t other = runner(1000);
        REQUIRE(write_status(status_path("sdd", other), "1/2\n"));
        const int killedOther = KESTDiskDDKill("/dev/sdd");
        const int otherEnded = ended_by(other);

        REQUIRE(killedLater == 0);
        REQUIRE(laterEnded == SIGTERM);
        REQUIRE(killedOther == 0);
        REQUIRE(otherEnded == SIGTERM);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(log_matching(sb(), "is not the wiping runner of /dev/sdd").size(), 2u);
}

}  // namespace
