// Child processes on the appliance: exit statuses, what a child starts
// with, time limits, detached workers, process listings and pid files.
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "kestcore.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "testsupport.hpp"

using kest::appliance::Sandbox;
using kest::appliance::SandboxTest;
using kest::appliance::StandIn;

// A fixture name of its own for these tests, with everything else from SandboxTest.
class ProcSandbox : public SandboxTest {};

namespace {

// Runs fn chrooted in the sandbox and returns the text it built. A run that
// did not end normally fails the test.
std::string inside(Sandbox &sb, const std::function<std::string()> &fn, int timeout = 60) {
    // fn runs inside sb.call under its own timeout; its text is written to stdout, which the
    // sandbox hands back as r.out.
    auto r = sb.call(
        [&] {
            std::string s = fn();
            std::fwrite(s.data(), 1, s.size(), stdout);
            return 0;
        },
        timeout);
    // A run ended by a signal or by the timeout fails the test, yet its output is still returned
    // so the expectation below shows what was printed.
    EXPECT_TRUE(r.exited) << "signal " << r.signal << (r.timed_out ? " (timed out)" : "") << "\n"
                          << r.out << r.err;
    return r.out;
}

std::string slurp(const std::string &path) {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const std::string &path, const std::string &content) {
    // The file is truncated first, so shorter content replaces longer content whole.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// "<result> <error code>" of a call; clear the code before it.
std::string outcome(int rc) {
    char buf[32];
    // The error code is printed only for a negative result; a zero or positive result always shows
    // 0x0000, so an exit status never appears beside a stale code.
    std::snprintf(buf, sizeof buf, "%d 0x%04X", rc, rc < 0 ? static_cast<unsigned>(KLIBCErrorGet()) : 0u);
    return buf;
}

// Starts argv directly, not through the code under test, and returns once
// the program runs: the exec closes the child's end of a close-on-exec pipe.
// With `announces`, the program's standard output is that pipe, and the
// return waits for its first byte too: a script that must be set up (its
// traps) before anyone signals it writes it then.
pid_t start(const std::vector<const char *> &argv, bool announces = false) {
    std::vector<char *> v;
    for (const char *a : argv) v.push_back(const_cast<char *>(a));
    v.push_back(nullptr);
    int running[2];
    // Both ends are close-on-exec, so a successful execv closes the child's write end and the
    // parent's read sees end of file.
    if (::pipe2(running, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        // dup2 makes a copy without close-on-exec, so end of file now waits until the program
        // writes its first byte or exits.
        if (announces) ::dup2(running[1], 1);
        ::execv(v[0], v.data());
        ::_exit(127);
    }
    ::close(running[1]);
    char c;
    // The parent's own write end was closed just before, or this read would never see end of file;
    // a failed exec ends the child with 127, which also ends the wait.
    while (::read(running[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(running[0]);
    return pid;
}

// Returns once /proc/<pid>/cmdline holds text: the exec start() waited for
// sets it a moment after it closes the pipe.
void wait_for_cmdline(pid_t pid, const std::string &text) {
    for (;;) {
        // cmdline separates arguments with NUL; turning them into spaces lets "sleep 4711" match
        // across two arguments.
        std::string c = slurp("/proc/" + std::to_string(pid) + "/cmdline");
        for (char &ch : c)
            if (ch == '\0') ch = ' ';
        // It also returns once kill(pid, 0) fails, so a process that has ended cannot keep this
        // loop spinning.
        if (c.find(text) != std::string::npos || ::kill(pid, 0) != 0) return;
        ::sched_yield();
    }
}


// The states ('S', 'Z', ...) of every process whose name is comm.
std::string states_of(const std::string &comm) {
    std::string states;
    DIR *d = ::opendir("/proc");
    while (struct dirent *e = ::readdir(d)) {
        // Only /proc entries whose names are positive numbers are processes; names such as "self"
        // are skipped.
        if (std::atoi(e->d_name) <= 0) continue;
        std::string stat = slurp(std::string("/proc/") + e->d_name + "/stat");
        // The name sits between the first '(' and the last ')', and the state letter comes two
        // characters after that ')': in "42 (sleep) S 1 ..." it is 'S'.
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
        // Every matching process adds one letter, so an empty result means there is none.
        if (stat.substr(open + 1, close - open - 1) == comm) states += stat[close + 2];
    }
    ::closedir(d);
    return states;
}

// How a child ended, once it has (a child that never does ends the call at
// its time limit).
std::string wait_status(pid_t pid) {
    int st = 0;
    pid_t r;
    // EINTR is retried; any other failure, such as a pid that is not this process's child, gives
    // "not a child".
    while ((r = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid) return "not a child";
    if (WIFEXITED(st)) return "exit " + std::to_string(WEXITSTATUS(st));
    // strsignal names the signal, as "Terminated" for SIGTERM and "Killed" for SIGKILL, which the
    // expectations below compare.
    if (WIFSIGNALED(st)) return std::string("signal ") + ::strsignal(WTERMSIG(st));
    return "?";
}

using Runner = std::function<int(const char *script)>;

struct NamedRunner {
    // The name labels a failing combination in the output.
    const char *name;
    Runner run;
};

// The three calls that run /bin/sh -c script and wait for it.
const NamedRunner kWaitingRunners[] = {
    {"KLIBCProcExec", [](const char *s) { return KLIBCProcExec("/bin/sh", "-c", s, nullptr, nullptr); }},
    {"KLIBCProcExecv",
     [](const char *s) {
         // The last argument 1 makes KLIBCProcExecv wait and return the status;
         // ExecvWaitsOrLeavesTheChildToTheCaller shows what 0 does.
         char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(s), nullptr};
         return KLIBCProcExecv("/bin/sh", argv, 1);
     }},
    {"KLIBCProcTimedExecWithEnv",
     [](const char *s) { return KLIBCProcTimedExecWithEnv(10, "/bin/sh", "-c", s, static_cast<char *>(nullptr)); }},
};

// A handler that does nothing, so SIGCHLD is caught rather than left at its default or ignored.
extern "C" void ignore_signal(int) {}

}  // namespace

// ---- KLIBCProcExec ----

TEST_F(ProcSandbox, ExecReturnsTheExitStatus) {
    std::string out = inside(sb(), [] {
        struct Case {
            const char *prog, *a1, *a2, *a3, *a4;
        } cases[] = {
            {"/bin/sh", "-c", "exit 3", nullptr, nullptr},
            {"/bin/sh", "-c", "exit 0", nullptr, nullptr},
            {"/bin/sh", "-c", "exit 255", nullptr, nullptr},
            {"/bin/sh", "-c", "kill -9 $$", nullptr, nullptr},
            {"/bin/sh", "-c", "exit $#", "zero", "one"},
            // The first null argument ends the list.
            {"/bin/sh", "-c", "exit $#", nullptr, "one"},
            {"/no/such/program", nullptr, nullptr, nullptr, nullptr},
        };
        std::string s;
        for (const auto &c : cases) {
            KLIBCErrorSet(0);
            // The code is cleared before each case, so the printed code comes from that call
            // alone.
            s += outcome(KLIBCProcExec(c.prog, c.a1, c.a2, c.a3, c.a4)) + "\n";
        }
        return s;
    });
    // kill -9 gives -1 with code 0x2A00 instead of a status; "zero" and "one" become $0 and $1, so
    // $# is 1; a program that cannot be started comes back as status 255.
    EXPECT_EQ(out,
              "3 0x0000\n"
              "0 0x0000\n"
              "255 0x0000\n"
              "-1 0x2A00\n"
              "1 0x0000\n"
              "0 0x0000\n"
              "255 0x0000\n");
}

TEST_F(ProcSandbox, ExecChildStartsCleanAndHoldsNoLockFile) {
    using Exec = std::function<int(const char *, const char *, const char *, const char *, const char *)>;
    struct Case {
        const char *name;
        Exec run;
        // path_only marks the call whose child sees only PATH; KLIBCProcTimedExecWithEnv passes
        // the caller's whole environment on.
        bool path_only;
    } cases[] = {
        {"KLIBCProcExec", KLIBCProcExec, true},
        {"KLIBCProcTimedExecWithEnv",
         [](const char *prog, const char *a1, const char *a2, const char *a3, const char *a4) {
             return KLIBCProcTimedExecWithEnv(10, prog, a1, a2, a3, a4, static_cast<char *>(nullptr));
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = inside(sb(), [&] {
            ::setenv("PATH", "/usr/bin:/bin", 1);
            ::setenv("KEST_PROBE", "yes", 1);
            // Making /tmp the caller's directory lets the relative copy show where the child
            // really runs.
            if (::chdir("/tmp") != 0) return std::string("chdir failed");
            // The caller holds an exclusive lock on the kestinfo lock file through every run, so a
            // descriptor to it inherited by a child would show in the fd listing.
            if (KLIBCFileLock(KLIB_LOCK_KESTINFO | LOCK_EX, 0) != 0) return std::string("lock failed");

            // Programs that report on themselves (/proc/self) without a shell,
            // which would move descriptors around for its own redirections.
            std::string s = "rc";
            // find -fprintf writes each descriptor of its own process as "<number> -> <target>",
            // with no shell in between.
            for (int rc : {c.run("/usr/bin/find", "/proc/self/fd/", "-fprintf", "/tmp/fds", "%f -> %l\n"),
                           c.run("/bin/cp", "/proc/self/environ", "/tmp/env", nullptr, nullptr),
                           c.run("/bin/cp", "/proc/self/stat", "/tmp/stat", nullptr, nullptr),
                           // A relative name lands in the child's directory.
                           c.run("/bin/cp", "/proc/self/stat", "stat.copy", nullptr, nullptr)})
                s += " " + std::to_string(rc);
            s += "\n";

            std::string env = slurp("/tmp/env");
            if (c.path_only) {
                // environ ends every entry with a NUL, so "PATH only" means exactly one entry.
                s += env == std::string("PATH=/usr/bin:/bin") + '\0' ? "env=PATH only\n" : "env=" + env + "\n";
            } else {
                s += env.find(std::string("KEST_PROBE=yes") + '\0') != std::string::npos ? "env=inherited\n"
                                                                                          : "env=" + env + "\n";
            }
            // stat.copy landing at / and not in /tmp means the child moved to / before running.
            s += ::access("/stat.copy", F_OK) == 0 && ::access("/tmp/stat.copy", F_OK) != 0 ? "cwd=/\n" : "cwd?\n";
            std::string fds = slurp("/tmp/fds");
            int dev_null = 0;
            // Each pattern starts with a newline so that "10 -> /dev/null" cannot count as
            // descriptor 0.
            for (const char *fd : {"\n0 -> /dev/null\n", "\n1 -> /dev/null\n", "\n2 -> /dev/null\n"})
                dev_null += fds.find(fd) != std::string::npos;
            s += "std on /dev/null=" + std::to_string(dev_null) + "\n";
            s += fds.find("/tmp/lock/") == std::string::npos ? "no lock file\n" : "lock file inherited:\n" + fds;
            // Own session: field 6 of stat is the session id.
            std::string stat = slurp("/tmp/stat");
            // After the ')' closing the name come state, ppid, pgrp and session; the session
            // equals the pid, the first field, only for a session leader.
            std::istringstream fields(stat.substr(stat.rfind(')') + 2));
            std::string state, ppid, pgrp, session;
            fields >> state >> ppid >> pgrp >> session;
            s += session == stat.substr(0, stat.find(' ')) ? "own session\n" : "session " + session + "\n";

            // The caller's lock is untouched.
            int fd = ::open("/tmp/lock/lock_kestinfo", O_RDONLY);
            // A new open is a separate open file description, so flock conflicts with the caller's
            // lock even within one process; EWOULDBLOCK shows the lock outlived the four runs.
            s += ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? "still locked\n" : "lock lost\n";
            ::close(fd);
            return s;
        });
        // Every run exits 0, all three standard descriptors are /dev/null, and no descriptor
        // points into /tmp/lock/.
        EXPECT_EQ(out, std::string("rc 0 0 0 0\n") + (c.path_only ? "env=PATH only\n" : "env=inherited\n") +
                           "cwd=/\nstd on /dev/null=3\nno lock file\nown session\nstill locked\n");
    }
}

TEST_F(ProcSandbox, ExecWithoutPathHasAnEmptyEnvironment) {
    std::string out = inside(sb(), [] {
        ::unsetenv("PATH");
        ::setenv("KEST_PROBE", "yes", 1);
        // With no PATH in the caller, KLIBCProcExec gives the child no variables at all; the
        // shell's own environ file shows what it received.
        int rc = KLIBCProcExec("/bin/sh", "-c", "cat /proc/$$/environ > /tmp/env", nullptr, nullptr);
        return std::to_string(rc) + " [" + slurp("/tmp/env") + "]";
    });
    EXPECT_EQ(out, "0 []");
}

TEST_F(ProcSandbox, StatusIsCollectedWhateverTheSigchldActionAndTheActionIsPutBack) {
    struct Action {
        const char *name;
        void (*handler)(int);
        int flags;
    } actions[] = {
        {"SIG_IGN + SA_NOCLDWAIT", SIG_IGN, SA_NOCLDWAIT},
        {"SIG_DFL + SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"SIG_IGN", SIG_IGN, 0},
        {"handler + SA_NOCLDWAIT", ignore_signal, SA_NOCLDWAIT | SA_RESTART},
        {"SIG_DFL", SIG_DFL, 0},
    };
    // With SIG_IGN or SA_NOCLDWAIT the kernel reaps children without leaving a status, so each
    // waiting call must still come back with 3 under all five actions.
    std::string out = inside(sb(), [&] {
        std::string s;
        for (const auto &a : actions) {
            for (const auto &r : kWaitingRunners) {
                struct sigaction set {}, after {};
                set.sa_handler = a.handler;
                set.sa_flags = a.flags;
                sigemptyset(&set.sa_mask);
                ::sigaction(SIGCHLD, &set, nullptr);
                // The action is set anew before each call and read back right after it.
                int rc = r.run("exit 3");
                ::sigaction(SIGCHLD, nullptr, &after);
                // Only SA_NOCLDWAIT and SA_RESTART are compared, the bits the cases set.
                bool same = after.sa_handler == a.handler &&
                            (after.sa_flags & (SA_NOCLDWAIT | SA_RESTART)) == a.flags;
                // Only failures are written, so an empty output means all fifteen combinations
                // returned 3 and kept their action.
                if (rc != 3 || !same)
                    s += std::string(a.name) + " / " + r.name + ": rc " + std::to_string(rc) +
                         (same ? "" : ", action changed") + "\n";
            }
        }
        return s;
    });
    EXPECT_EQ(out, "");
}

// ---- KLIBCProcTimedExecWithEnv ----

TEST_F(ProcSandbox, TimedExecKillsAndReapsAtTheLimit) {
    std::string out = inside(sb(), [] {
        KLIBCErrorSet(0);
        auto t0 = std::chrono::steady_clock::now();
        int rc = KLIBCProcTimedExecWithEnv(2, "/bin/sleep", "10", static_cast<char *>(nullptr));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                      .count();
        std::string s = outcome(rc) + "\n";
        // 1900 to 4000 ms accepts a kill close to the 2-second limit and rejects one that waited
        // the 10 seconds of the sleep.
        s += ms >= 1900 && ms < 4000 ? "about 2 s\n" : "took " + std::to_string(ms) + " ms\n";
        // Not running and not a zombie: no sleep process at all, and no child
        // left to wait for.
        s += "sleep processes [" + states_of("sleep") + "]\n";
        // ECHILD from waitpid(-1) means the caller has no children at all, running or zombie.
        s += ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD ? "no child\n" : "child left\n";
        return s;
    });
    // A time-out gives -1 with code 0x2E00.
    EXPECT_EQ(out, "-1 0x2E00\nabout 2 s\nsleep processes []\nno child\n");
}

TEST_F(ProcSandbox, TimedExecReturnsTheStatusOfAChildThatEndsInTime) {
    std::string out = inside(sb(), [] {
        ::setenv("KEST_PROBE", "yes", 1);
        struct Case {
            unsigned long limit;
            const char *prog;
            const char *script;
        } cases[] = {
            // Well inside the limit but with less than a whole second of it left.
            {1, "/bin/sh", "exit 0"},
            {2, "/bin/sh", "sleep 1.5; exit 4"},
            {5, "/bin/sh", "test \"$KEST_PROBE\" = yes"},
            {5, "/bin/sh", "kill -9 $$"},
            {5, "/no/such/program", "x"},
        };
        std::string s;
        for (const auto &c : cases) {
            KLIBCErrorSet(0);
            // Expected: 0, then 4 after 1.5 s under a 2 s limit, 0 because KEST_PROBE reached the
            // child, -1 0x2A00 for kill -9 and 255 for a missing program.
            s += outcome(KLIBCProcTimedExecWithEnv(c.limit, c.prog, "-c", c.script, static_cast<char *>(nullptr))) +
                 "\n";
        }
        return s;
    });
    EXPECT_EQ(out, "0 0x0000\n4 0x0000\n0 0x0000\n-1 0x2A00\n255 0x0000\n");
}

TEST_F(ProcSandbox, TimedExecWaitsForItsOwnChildOnly) {
    std::string out = inside(sb(), [] {
        // Another child of the caller ends first: its SIGCHLD must neither end
        // the wait nor have its status taken.
        pid_t other = start({"/bin/sh", "-c", "sleep 0.2; exit 9"});
        // This child runs about 1 s, so the other child's exit at 0.2 s falls inside the wait.
        int rc = KLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", "sleep 1; exit 6", static_cast<char *>(nullptr));
        // wait_status(other) still gets exit 9, so the timed call did not take that status.
        return std::to_string(rc) + ", other: " + wait_status(other);
    });
    EXPECT_EQ(out, "6, other: exit 9");
}

TEST_F(ProcSandbox, TimedExecArguments) {
    std::string out = inside(sb(), [] {
        std::string s;
        // 31 filler slots; the first call passes a[0] to a[29] and the second adds a[30], one
        // argument more.
        const char *a[31];
        for (auto &p : a) p = "x";
        a[0] = "-c";
        a[1] = "exit $#";
        // 30 arguments: "-c", the script, $0 and 27 positional ones.
        KLIBCErrorSet(0);
        s += outcome(KLIBCProcTimedExecWithEnv(5, "/bin/sh", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                                               a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17],
                                               a[18], a[19], a[20], a[21], a[22], a[23], a[24], a[25], a[26],
                                               a[27], a[28], a[29], static_cast<char *>(nullptr))) +
             "\n";
        KLIBCErrorSet(0);
        s += outcome(KLIBCProcTimedExecWithEnv(5, "/bin/sh", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                                               a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17],
                                               a[18], a[19], a[20], a[21], a[22], a[23], a[24], a[25], a[26],
                                               a[27], a[28], a[29], a[30], static_cast<char *>(nullptr))) +
             "\n";
        KLIBCErrorSet(0);
        // A limit of 0, a null program and an empty program are refused with the same -1 0x0D00 as
        // too many arguments.
        s += outcome(KLIBCProcTimedExecWithEnv(0, "/bin/true", static_cast<char *>(nullptr))) + "\n";
        KLIBCErrorSet(0);
        s += outcome(KLIBCProcTimedExecWithEnv(5, nullptr, static_cast<char *>(nullptr))) + "\n";
        KLIBCErrorSet(0);
        s += outcome(KLIBCProcTimedExecWithEnv(5, "", static_cast<char *>(nullptr))) + "\n";
        return s;
    });
    EXPECT_EQ(out, "27 0x0000\n-1 0x0D00\n-1 0x0D00\n-1 0x0D00\n-1 0x0D00\n");
    std::vector<std::string> checks;
    // Each refusal writes one log line naming the check that failed; the pattern takes any digits
    // after the function name and captures the check text.
    std::regex line(R"(proc_timed_exec_with_env:\d+ Invaild Argument \((.*)\)=\[0\]\n)");
    for (const auto &text : sb().log_texts()) {
        std::smatch m;
        if (std::regex_match(text, m, line)) checks.push_back(m[1]);
    }
    // The checks come in the order of the four refused calls: too many arguments, zero limit, null
    // program, empty program.
    EXPECT_EQ(checks, (std::vector<std::string>{"kMaxArgs >= nArgs", "0 < ulSecTimeout",
                                                "((void *)0) != szfProg", "0 != *szfProg"}));
}

// ---- KLIBCProcExecv ----

TEST_F(ProcSandbox, ExecvWaitsOrLeavesTheChildToTheCaller) {
    std::string out = inside(sb(), [] {
        char *exit5[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 5"), nullptr};
        char *exit6[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 6"), nullptr};
        // With 1 the exit status 5 is returned; a program that cannot be started gives -1 here,
        // not 255.
        std::string s = std::to_string(KLIBCProcExecv("/bin/sh", exit5, 1)) + "\n";
        s += std::to_string(KLIBCProcExecv("/no/such/program", exit5, 1)) + "\n";
        // With 0 the call returns 0 at once and the child's status is left for the caller's own
        // waitpid.
        s += std::to_string(KLIBCProcExecv("/bin/sh", exit6, 0)) + "\n";
        int st = 0;
        pid_t w = ::waitpid(-1, &st, 0);
        s += w > 0 && WIFEXITED(st) ? "reaped by caller: " + std::to_string(WEXITSTATUS(st)) + "\n" : "none\n";
        return s;
    });
    EXPECT_EQ(out, "5\n-1\n0\nreaped by caller: 6\n");
}

// ---- Forks ----

TEST_F(ProcSandbox, ForkChildHasStdioOnDevNull) {
    std::string out = inside(sb(), [] {
        std::fflush(nullptr);
        pid_t pid = KLIBCProcFork();
        if (pid == 0) {
            int ok = 0;
            char buf[64];
            for (int fd = 0; fd < 3; ++fd) {
                std::string link = "/proc/self/fd/" + std::to_string(fd);
                // readlink adds no NUL, so the target is compared by its 9-byte length.
                ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
                ok += n == 9 && std::memcmp(buf, "/dev/null", 9) == 0;
            }
            ::_exit(ok);
        }
        // The child's exit status counts its standard descriptors on /dev/null, so "exit 3" means
        // all three.
        return pid > 0 ? wait_status(pid) : "fork failed";
    });
    EXPECT_EQ(out, "exit 3");
}

TEST_F(ProcSandbox, ForkNoWaitChildDetachesAWorker) {
    std::string out = inside(sb(), [] {
        // A child of the caller that has already ended: its status is the
        // caller's, not to be taken by the detaching.
        pid_t other = start({"/bin/sh", "-c", "exit 9"});
        // waitid with WNOWAIT returns once the other child has ended but leaves it waitable, so
        // its status is still pending when the detaching call runs.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT);

        const pid_t caller = ::getpid();
        std::fflush(nullptr);
        auto t0 = std::chrono::steady_clock::now();
        // The caller gets 1 and the worker 0; the expected "no child left" shows the caller keeps
        // no child from the call.
        int rc = KLIBCProcForkNoWaitChild();
        if (rc == 0) {
            // The worker measures from before the call; 900 ms or more means it was held about a
            // second before going on.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                          .count();
            char fd1[64] = {};
            // One byte is kept spare so the zeroed buffer stays NUL-terminated.
            ssize_t n = ::readlink("/proc/self/fd/1", fd1, sizeof fd1 - 1);
            std::string report = std::string(::getppid() != caller ? "detached" : "still the caller's child") +
                                 (ms >= 900 ? ", waited 1 s" : ", did not wait") +
                                 (n > 0 && std::string(fd1) == "/dev/null" ? ", stdout /dev/null" : ", stdout open");
            // The report is written under a temporary name and renamed, so the wait for
            // /tmp/worker never sees a half-written file.
            put("/tmp/worker.tmp", report);
            ::rename("/tmp/worker.tmp", "/tmp/worker");
            ::_exit(0);
        }
        std::string s = "rc " + std::to_string(rc) + "\n";
        s += "other: " + wait_status(other) + "\n";
        s += ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD ? "no child left\n" : "child left\n";
        s += kest::testing::wait_for_file("/tmp", "worker") ? "worker: " + slurp("/tmp/worker") + "\n" : "no worker\n";
        return s;
    });
    EXPECT_EQ(out, "rc 1\nother: exit 9\nno child left\nworker: detached, waited 1 s, stdout /dev/null\n");
}

TEST_F(ProcSandbox, RefusedForksSetACode) {
    std::string out = inside(sb(), [] {
        std::string s;
        const std::pair<const char *, int (*)()> calls[] = {
            {"KLIBCProcFork", [] { return static_cast<int>(KLIBCProcFork()); }},
            {"KLIBCProcForkNoWaitChild", KLIBCProcForkNoWaitChild},
        };
        for (const auto &[name, call] : calls) {
            // An unprivileged user allowed no process at all: every fork is refused.
            const int r = kest::test::as_other_user([call] {
                const struct rlimit none{0, 0};
                if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 3;
                // The code is preset to 0x7F00, so a failure that sets no code of its own shows as
                // 2.
                KLIBCErrorSet(0x7F00);
                std::fflush(nullptr);
                const int rc = call();
                if (rc == 0) ::_exit(0);  // a child there should have been none of
                if (rc > 0) return 4;  // the fork was not refused
                // 1 is the only passing value: -1 with KLIB_ERR_CHILD_FAILED; 3 means the limit
                // could not be set and 4 that a fork happened.
                return rc == -1 && KLIBCErrorGet() == KLIB_ERR_CHILD_FAILED ? 1 : 2;
            });
            s += std::string(name) + ": " + std::to_string(r) + "\n";
        }
        return s;
    });
    EXPECT_EQ(out, "KLIBCProcFork: 1\nKLIBCProcForkNoWaitChild: 1\n");
}

// ---- Listings through /bin/ps ----

namespace {

// The shell and grep lines also hold the text "[nfsd]", yet the expectations below report only 812
// and 813.
const char kPsListing[] =
    "  PID USER       VSZ STAT COMMAND\n"
    "    1 root      1000 S    /sbin/init\n"
    "  812 root         0 SW   [nfsd]\n"
    "  813 root         0 SW   [nfsd]\n"
    " 1200 root      3000 S    /usr/sbin/dfsd --daemon\n"
    " 1300 root      3000 S    /usr/bin/scemd\n"
    // The pipeline's own grep and its shell, as ps shows them.
    " 4241 root      1000 S    sh -c /bin/ps -Iwww | /bin/grep -F -e '[nfsd]' > /tmp/tempKLIBCPs7.abc 2>&1\n"
    " 4242 root      1000 S    /bin/grep -F -e [nfsd]\n";

std::string ps(const char *name, int max) {
    // max + 1 slots preset to -7, so a write past the reported pids, including one past max, shows
    // as a number other than -7.
    std::vector<int> pids(static_cast<size_t>(max) + 1, -7);
    KLIBCErrorSet(0);
    // The return counts every match even when fewer fit: "[nfsd]" with max 1 returns 2 and writes
    // only 812.
    int n = KLIBCProcPs(name, pids.data(), max);
    std::string s = outcome(n) + ":";
    for (int p : pids) s += " " + std::to_string(p);
    return s + "\n";
}

}  // namespace

TEST_F(ProcSandbox, PsMatchesTheNameLiterally) {
    StandIn listing;
    listing.out = kPsListing;
    sb().standin("/bin/ps", listing);
    std::string out = inside(sb(), [] {
        std::string s;
        // "[nfsd]" is a name, not a bracket expression matching n, f, s or d.
        s += ps("[nfsd]", 4);
        s += ps("[nfsd]", 1);
        s += ps("dfsd", 4);
        // max 0 still returns the count, 1, and writes no pid.
        s += ps("scemd", 0);
        // Only the header holds "USER": it names no process.
        s += ps("USER", 4);
        s += ps("nothing-like-it", 2);
        KLIBCErrorSet(0);
        s += outcome(KLIBCProcPs(nullptr, nullptr, 0)) + "\n";
        // IsProcAlive matches part of a name, so "nfs" is found inside "[nfsd]", while "scemd-x"
        // matches no listed line.
        s += std::to_string(KLIBCProcIsProcAlive("[nfsd]")) + std::to_string(KLIBCProcIsProcAlive("nfs")) +
             std::to_string(KLIBCProcIsProcAlive("scemd-x")) + "\n";
        KLIBCErrorSet(0);
        int alive = KLIBCProcIsProcAlive(nullptr);
        // A null name gives 0 with code 3328, which is 0x0D00 in decimal.
        s += std::to_string(alive) + " " + std::to_string(KLIBCErrorGet()) + "\n";
        return s;
    });
    EXPECT_EQ(out,
              "2 0x0000: 812 813 -7 -7 -7\n"
              "2 0x0000: 812 -7\n"
              "1 0x0000: 1200 -7 -7 -7 -7\n"
              "1 0x0000: -7\n"
              "0 0x0000: -7 -7 -7 -7 -7\n"
              "0 0x0000: -7 -7 -7\n"
              "-1 0x0D00\n"
              "110\n"
              "0 3328\n");
    auto calls = sb().calls("/bin/ps");
    ASSERT_FALSE(calls.empty());
    // KLIBCProcPs runs /bin/ps with the single option -Iwww.
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/bin/ps", "-Iwww"}));
}

TEST_F(ProcSandbox, PsReadsWholeLongLines) {
    StandIn listing;
    // One line over 3000 characters, with the marker at its end.
    listing.out = "  PID USER COMMAND\n 5000 root /usr/bin/java " + std::string(3000, 'a') + " -Dmarker\n";
    sb().standin("/bin/ps", listing);
    std::string out = inside(sb(), [] { return ps("marker", 2) + ps("-Dmarker", 2); });
    // Both searches find pid 5000, so the line was read to its end.
    EXPECT_EQ(out, "1 0x0000: 5000 -7 -7\n1 0x0000: 5000 -7 -7\n");
}

TEST_F(ProcSandbox, PsTemporaryFileCannotBePlantedAndNameCannotRunCommands) {
    StandIn listing;
    listing.out = kPsListing;
    sb().standin("/bin/ps", listing);
    sb().write("/etc/victim", "precious\n");
    std::string out = inside(sb(), [] {
        // The name the listing used to be written to, planted as a link.
        std::string planted = "/tmp/tempKLIBCPs" + std::to_string(::getpid());
        if (::symlink("/etc/victim", planted.c_str()) != 0) return std::string("symlink failed");
        // The listing still reads correctly with the link in place.
        std::string s = ps("[nfsd]", 2);
        // These names hold quotes, command substitution and backticks; each matches nothing, and
        // /etc/victim keeps its content, as checked after the run.
        s += ps("x'; echo owned > /etc/victim; '", 1);
        s += ps("$(echo owned > /etc/victim)", 1);
        s += ps("`echo owned > /etc/victim`", 1);
        ::unlink(planted.c_str());
        DIR *d = ::opendir("/tmp");
        // Any file left in /tmp under the listing's name prefix is reported; the expected output
        // lists none.
        while (struct dirent *e = ::readdir(d))
            if (std::strncmp(e->d_name, "tempKLIBCPs", 11) == 0) s += std::string("left: ") + e->d_name + "\n";
        ::closedir(d);
        return s;
    });
    EXPECT_EQ(out, "2 0x0000: 812 813 -7\n0 0x0000: -7 -7\n0 0x0000: -7 -7\n0 0x0000: -7 -7\n");
    EXPECT_EQ(sb().read("/etc/victim"), "precious\n");
}

TEST_F(ProcSandbox, NameExistSeesProcessesButNotGrep) {
    StandIn listing;
    // The grep line is the only one naming resize2fs.
    listing.out = "  PID USER COMMAND\n"
                  "  812 root [nfsd]\n"
                  " 1200 root /usr/sbin/dfsd\n"
                  " 4242 root grep resize2fs\n";
    sb().standin("/bin/ps", listing);
    std::string out = inside(sb(), [] {
        std::string s;
        for (const char *name : {"[nfsd]", "dfsd", "[nfs", "resize2fs", "nothing", "it's", "; exit 0"})
            s += std::to_string(KLIBCProcNameExist(name));
        KLIBCErrorSet(0);
        int exists = KLIBCProcNameExist(nullptr);
        // Null gives 0 and 3328, the decimal form of 0x0D00.
        s += " " + std::to_string(exists) + " " + std::to_string(KLIBCErrorGet());
        return s;
    });
    EXPECT_EQ(out, "1110000 0 3328");
    auto calls = sb().calls("/bin/ps");
    ASSERT_FALSE(calls.empty());
    // KLIBCProcNameExist runs ps with -I alone.
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/bin/ps", "-I"}));
}

TEST_F(ProcSandbox, KillSignalsThenKillsWhatIsLeft) {
    // A ps that lists the sandbox's live processes, pid first, under its
    // header.
    StandIn live;
    live.script =
        "echo '  PID USER COMMAND'; "
        "for d in /proc/[0-9]*; do c=$(tr '\\0' ' ' < $d/cmdline 2>/dev/null); "
        "[ -n \"$c\" ] && printf '%s root %s\\n' \"${d#/proc/}\" \"$c\"; done; exit 0";
    sb().standin("/bin/ps", live);
    std::string out = inside(sb(), [] {
        pid_t quiet = start({"/bin/sleep", "4711"});
        pid_t stubborn =
            start({"/bin/sh", "-c", "trap '' TERM; echo; while :; do sleep 0.05; done", "kest-stubborn"}, true);
        pid_t forced = start({"/bin/sleep", "4712"});
        // The listing reads cmdline, which the exec sets a moment after start returns, so each
        // name is waited for before any kill.
        wait_for_cmdline(quiet, "sleep 4711");
        wait_for_cmdline(stubborn, "kest-stubborn");
        wait_for_cmdline(forced, "sleep 4712");
        std::string s;
        struct Case {
            const char *name;
            int force;
            pid_t pid;
        } cases[] = {{"sleep 4711", 0, quiet}, {"kest-stubborn", 0, stubborn}, {"sleep 4712", 1, forced}};
        // force 0 signals first and then kills what remains: the quiet sleep ends by SIGTERM, the
        // shell ignoring TERM by SIGKILL; force 1 ends the last sleep by SIGKILL.
        for (const auto &c : cases) {
            int rc = KLIBCProcKill(c.name, c.force);
            // 1 means a process was found and ended; wait_status shows which signal ended it.
            s += std::to_string(rc) + " " + wait_status(c.pid) + "\n";
        }
        // A name missing from the listing gives 0.
        s += std::to_string(KLIBCProcKill("no-such-process", 0)) + "\n";
        KLIBCErrorSet(0);
        s += outcome(KLIBCProcKill(nullptr, 0)) + "\n";
        return s;
    });
    EXPECT_EQ(out,
              "1 signal Terminated\n"
              "1 signal Killed\n"
              "1 signal Killed\n"
              "0\n"
              "-1 0x0D00\n");
}

namespace {

// Each listing call on a name its listing would hold, as "<call> <result>
// <error code>" lines, with the log lines it wrote and whatever reached its
// standard error.
struct ListingOutcome {
    // One "<call> <result> <code>" line per call, in call order.
    std::string results;
    std::vector<std::string> log;
    std::string err;
};

ListingOutcome listing_calls(Sandbox &sb) {
    // Counting the log lines first lets only the lines this run wrote be returned.
    std::size_t seen = sb.log_texts().size();
    // Kill is given a name no process has, so it gets no further than the listing.
    auto r = sb.call([] {
        struct Call {
            const char *name;
            int (*run)();
        } calls[] = {
            {"KLIBCProcPs", [] {
                 int pids[4];
                 return KLIBCProcPs("[nfsd]", pids, 4);
             }},
            {"KLIBCProcIsProcAlive", [] { return KLIBCProcIsProcAlive("[nfsd]"); }},
            {"KLIBCProcKill", [] { return KLIBCProcKill("kest-not-listed", 0); }},
            {"KLIBCProcNameExist", [] { return KLIBCProcNameExist("[nfsd]"); }},
        };
        std::string s;
        for (const auto &c : calls) {
            KLIBCErrorSet(0);
            s += std::string(c.name) + " " + outcome(c.run()) + "\n";
        }
        std::fwrite(s.data(), 1, s.size(), stdout);
        return 0;
    });
    // A run that did not exit normally fails the test, with its standard error shown.
    EXPECT_TRUE(r.exited) << r.err;
    return {r.out, kest::appliance::log_texts_since(sb, seen), r.err};
}

// Each of the four calls returns -1 with code 0x0A00 when no listing can be had.
const char kListingsFailed[] =
    "KLIBCProcPs -1 0x0A00\n"
    "KLIBCProcIsProcAlive -1 0x0A00\n"
    "KLIBCProcKill -1 0x0A00\n"
    "KLIBCProcNameExist -1 0x0A00\n";

std::vector<std::string> listing_log(const std::string &why) {
    // One log line per call in call order: KLIBCProcPs, KLIBCProcIsProcAlive and KLIBCProcKill
    // name /bin/ps -Iwww, KLIBCProcNameExist names /bin/ps -I, each with the same reason.
    return {"proc_ps:N no process listing: /bin/ps -Iwww " + why,
            "proc_ps:N no process listing: /bin/ps -Iwww " + why,
            "proc_ps:N no process listing: /bin/ps -Iwww " + why,
            "proc_name_exist:N no process listing: /bin/ps -I " + why};
}

}  // namespace

TEST_F(ProcSandbox, DebiansPsMakesNoListingAndItsComplaintStaysOffTheCallersStderr) {
    // No stand-in: the host's procps, which refuses -I with status 1 and a
    // usage text on its standard error.
    auto direct = sb().run({"/bin/ps", "-Iwww"});
    ASSERT_TRUE(direct.exited);
    // The host's ps is run once directly; if it accepts -I the test stops here, and its exit code
    // is also the reason the log must give.
    ASSERT_NE(direct.exit_code, 0) << "this ps takes -I: not the one this test is about";
    const ListingOutcome o = listing_calls(sb());
    EXPECT_EQ(o.results, kListingsFailed);
    EXPECT_EQ(o.log, listing_log("exited with " + std::to_string(direct.exit_code)));
    // The usage text ps wrote did not reach the caller's standard error.
    EXPECT_EQ(o.err, "");
}

TEST_F(ProcSandbox, PsWithoutAHeaderOrAZeroStatusMakesNoListing) {
    struct Case {
        StandIn ps;
        const char *why;
    } cases[] = {
        {{0, "  812 root [nfsd]\n", "", false, ""}, "printed no header"},
        {{0, "", "", false, ""}, "printed no header"},
        {{1, "  PID USER COMMAND\n  812 root [nfsd]\n", "ps: trouble\n", false, ""}, "exited with 1"},
        {{0, "", "", false, "kill -9 $$"}, "was killed by signal 9"},
    };
    // Output without a header line, empty output, a nonzero exit even with a header, and a shell
    // killed by signal 9 each fail every call with that reason logged.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        sb().standin("/bin/ps", c.ps);
        const ListingOutcome o = listing_calls(sb());
        EXPECT_EQ(o.results, kListingsFailed);
        EXPECT_EQ(o.log, listing_log(c.why));
        EXPECT_EQ(o.err, "");
    }
}

// ---- Pids and pid files ----

TEST_F(ProcSandbox, PidFileWriteAndRead) {
    sb().mkdir("/var/run");
    std::string out = inside(sb(), [] {
        std::string s;
        const char *path = "/var/run/kest.pid";
        s += outcome(KLIBCProcPidFileWrite(path)) + "\n";
        // The file holds the decimal pid and a newline.
        s += slurp(path) == std::to_string(::getpid()) + "\n" ? "holds pid\n" : "holds " + slurp(path);
        s += KLIBCProcPidFileRead(path) == ::getpid() ? "reads pid\n" : "reads other\n";

        // Leading spaces and a plus sign are read, text after the digits is ignored ("12abc" gives
        // 12), and text, empty, negative, over-long and zero contents all read as 0.
        struct Case {
            const char *content;
            int pid;
        } cases[] = {{"1234\n", 1234}, {"  42", 42},     {"+7\n", 7},   {"12abc", 12},
                     {"garbage\n", 0}, {"", 0},          {"-5\n", 0},   {"99999999999\n", 0},
                     {"0\n", 0}};
        for (const auto &c : cases) {
            put(path, c.content);
            int got = KLIBCProcPidFileRead(path);
            // Only mismatches are printed, so the expected output has no line for these cases.
            if (got != c.pid) s += std::string("\"") + c.content + "\" read as " + std::to_string(got) + "\n";
        }

        KLIBCErrorSet(0);
        // A missing file gives -1 0x0900 and a null path 0x0D00.
        s += outcome(KLIBCProcPidFileRead("/var/run/missing.pid")) + "\n";
        KLIBCErrorSet(0);
        s += outcome(KLIBCProcPidFileRead(nullptr)) + "\n";
        KLIBCErrorSet(0);
        s += outcome(KLIBCProcPidFileWrite(nullptr)) + "\n";
        KLIBCErrorSet(0);
        // A directory that does not exist gives the same 0x0900 as a missing file.
        s += outcome(KLIBCProcPidFileWrite("/var/run/no/dir.pid")) + "\n";
        // A pid that never reaches the file is a failure.
        KLIBCErrorSet(0);
        // /dev/full opens but fails the write, which gives 0x0B00.
        s += outcome(KLIBCProcPidFileWrite("/dev/full")) + "\n";
        return s;
    });
    EXPECT_EQ(out, "0 0x0000\nholds pid\nreads pid\n-1 0x0900\n-1 0x0D00\n-1 0x0D00\n-1 0x0900\n-1 0x0B00\n");
}

TEST_F(ProcSandbox, SignalAndAliveByPidFile) {
    sb().mkdir("/var/run");
    std::string out = inside(sb(), [] {
        std::string s;
        const char *path = "/var/run/worker.pid";
        pid_t worker = start({"/bin/sleep", "1000"});
        put(path, std::to_string(worker) + "\n");
        // Both checks see the live worker, "11".
        s += std::to_string(KLIBCProcIsAliveByPidFile(path)) + std::to_string(KLIBCProcIsAliveByPid(worker)) + "\n";
        int rc = KLIBCProcSignalByPidFile(path, SIGTERM);
        // Signalling returns 0 and the worker ends by SIGTERM; wait_status also reaps it.
        s += outcome(rc) + " " + wait_status(worker) + "\n";
        // Reaped: the pid is gone.
        s += std::to_string(KLIBCProcIsAliveByPidFile(path)) + std::to_string(KLIBCProcIsAliveByPid(worker)) + "\n";
        KLIBCErrorSet(0);
        // Signal 0 to the reaped pid gives -1 with 0x8100.
        s += outcome(KLIBCProcSignalByPidFile(path, 0)) + "\n";

        // No usable pid: never kill(0) or kill(-1), which would reach whole
        // groups of processes.
        for (const char *content : {"garbage\n", "0\n", "-1\n", ""}) {
            put(path, content);
            KLIBCErrorSet(0);
            // Each unusable content fails like a missing file, -1 0x0900.
            s += outcome(KLIBCProcSignalByPidFile(path, SIGTERM)) + " ";
        }
        s += "\n";
        KLIBCErrorSet(0);
        s += outcome(KLIBCProcSignalByPidFile("/var/run/missing.pid", 0)) + "\n";
        KLIBCErrorSet(0);
        s += outcome(KLIBCProcSignalByPidFile(nullptr, 0)) + "\n";
        put(path, std::to_string(::getpid()) + "\n");
        KLIBCErrorSet(0);
        // Signal -1 is refused with 0x0D00, even for the caller's own live pid.
        s += outcome(KLIBCProcSignalByPidFile(path, -1)) + "\n";
        // Expected "1011": own pid file alive, null path 0, own pid alive, pid 1 alive.
        for (int alive : {KLIBCProcIsAliveByPidFile(path), KLIBCProcIsAliveByPidFile(nullptr),
                          KLIBCProcIsAliveByPid(::getpid()), KLIBCProcIsAliveByPid(1)})
            s += std::to_string(alive);
        s += "\n";
        return s;
    });
    EXPECT_EQ(out,
              "11\n"
              "0 0x0000 signal Terminated\n"
              "00\n"
              "-1 0x8100\n"
              "-1 0x0900 -1 0x0900 -1 0x0900 -1 0x0900 \n"
              "-1 0x0900\n"
              "-1 0x0D00\n"
              "-1 0x0D00\n"
              "1011\n");
}

TEST_F(ProcSandbox, SystemRunsTheShell) {
    std::string out = inside(sb(), [] {
        // A null command gives 0.
        std::string s = std::to_string(KLIBCProcSystem(nullptr)) + " ";
        // The raw wait status is returned, so exit 3 gives 3 << 8 = 768.
        s += std::to_string(KLIBCProcSystem("exit 3")) + " ";
        s += std::to_string(KLIBCProcSystem("echo ran > /tmp/ran")) + " ";
        // The shell's redirection wrote "ran\n" into /tmp/ran.
        return s + slurp("/tmp/ran");
    });
    EXPECT_EQ(out, "0 768 0 ran\n");
}
