// The process runner: how each kind of ending reads, what reaches the child
// and what it starts with, and the spawn-then-wait split.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kestfd.hpp"
#include "kestrun.hpp"
#include "kestshell.hpp"
#include "testsupport.hpp"

using kest::Argv;
using kest::Policy;
using kest::Result;
using kest::Shell;

namespace {

using Kind = Result::Kind;

std::string kind_name(Kind k) {
    switch (k) {
    case Kind::Exited:
        return "exited";
    case Kind::Signaled:
        return "signaled";
    case Kind::NotStarted:
        return "not started";
    case Kind::Lost:
        return "lost";
    }
    return "?";
}

// Everything a result says, in one line.
std::string describe(const Result &r) {
    return kind_name(r.kind()) + " exit=" + std::to_string(r.exit_code()) + " shell=" +
           std::to_string(r.shell_code()) + " status=" + std::to_string(r.wait_status()) +
           " signal=" + std::to_string(r.signal()) + " errno=" + std::to_string(r.error()) +
           " exec_failed=" + std::to_string(r.exec_failed()) +
           " any_nonzero_fails=" + std::to_string(r.ok(Policy::AnyNonZeroFails)) +
           " only_start_fails=" + std::to_string(r.ok(Policy::OnlyShellStartFails));
}

kest::Options capturing() {
    kest::Options o;
    o.output = kest::Output::Capture;
    return o;
}

}  // namespace

TEST(Run, EveryEndingReadsAsItIs) {
    kest::testing::TempDir dir;
    kest::testing::write_file(dir / "plain", "#!/bin/sh\nexit 0\n", 0644);
    struct Case {
        const char *what;
        kest::Command command;
        std::string want;
    };
    const Case cases[] = {
        {"exit 0", Shell{"exit 0"},
         "exited exit=0 shell=0 status=0 signal=0 errno=0 exec_failed=0 any_nonzero_fails=1 only_start_fails=1"},
        {"exit 1", Shell{"exit 1"},
         "exited exit=1 shell=1 status=256 signal=0 errno=0 exec_failed=0 any_nonzero_fails=0 only_start_fails=1"},
        {"exit 255", Argv{{"/bin/sh", "-c", "exit 255"}},
         "exited exit=255 shell=255 status=65280 signal=0 errno=0 exec_failed=0 any_nonzero_fails=0 "
         "only_start_fails=1"},
        {"killed", Shell{"kill -9 $$"},
         "signaled exit=-1 shell=137 status=9 signal=9 errno=0 exec_failed=0 any_nonzero_fails=0 only_start_fails=1"},
        {"not executable", Argv{{dir / "plain"}},
         "not started exit=126 shell=126 status=32256 signal=0 errno=13 exec_failed=1 any_nonzero_fails=0 "
         "only_start_fails=1"},
        {"a directory", Argv{{dir.path()}},
         "not started exit=126 shell=126 status=32256 signal=0 errno=13 exec_failed=1 any_nonzero_fails=0 "
         "only_start_fails=1"},
        {"missing program", Argv{{"/no/such/program", "x"}},
         "not started exit=127 shell=127 status=32512 signal=0 errno=2 exec_failed=1 any_nonzero_fails=0 "
         "only_start_fails=1"},
        // PATH is never searched: a bare name is a path like any other.
        {"bare name", Argv{{"sh", "-c", "exit 0"}},
         "not started exit=127 shell=127 status=32512 signal=0 errno=2 exec_failed=1 any_nonzero_fails=0 "
         "only_start_fails=1"},
        // The shell's own report, as system(3) gives it.
        {"missing program in a shell line", Shell{"/no/such/program"},
         "exited exit=127 shell=127 status=32512 signal=0 errno=0 exec_failed=0 any_nonzero_fails=0 "
         "only_start_fails=1"},
        {"no program", Argv{},
         "not started exit=-1 shell=-1 status=-1 signal=0 errno=22 exec_failed=0 any_nonzero_fails=0 "
         "only_start_fails=0"},
        {"no function", kest::Call{},
         "not started exit=-1 shell=-1 status=-1 signal=0 errno=22 exec_failed=0 any_nonzero_fails=0 "
         "only_start_fails=0"},
        {"function", kest::Call{[] { return 7; }},
         "exited exit=7 shell=7 status=1792 signal=0 errno=0 exec_failed=0 any_nonzero_fails=0 only_start_fails=1"},
        {"function that throws", kest::Call{[]() -> int { throw 1; }},
         "exited exit=255 shell=255 status=65280 signal=0 errno=0 exec_failed=0 any_nonzero_fails=0 "
         "only_start_fails=1"},
    };
    for (const Case &c : cases) EXPECT_EQ(describe(kest::run(c.command)), c.want) << c.what;
}

TEST(Run, AStatusTakenByTheKernelIsLostUnlessKept) {
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
    const Result lost = kest::run(Shell{"exit 3"});
    kest::Options keep;
    keep.keep_status = true;
    const Result kept = kest::run(Shell{"exit 3"}, keep);
    struct sigaction after {};
    ::sigaction(SIGCHLD, &saved, &after);
    EXPECT_EQ(describe(lost),
              "lost exit=-1 shell=-1 status=-1 signal=0 errno=10 exec_failed=0 any_nonzero_fails=0 only_start_fails=0");
    EXPECT_EQ(kept.exit_code(), 3);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "the caller's action was not put back";
}

TEST(Run, AHostileArgumentIsExactlyOneArgumentAndRunsNothing) {
    kest::testing::TempDir dir;
    const std::string canary = dir / "ran";
    const std::string hostile = "a b; touch " + canary + " $(touch " + canary + ") `touch " + canary +
                                "` 'single' \"double\" \\ | > " + canary + " &\nsecond line\t*";
    // Through an argument vector: one argument, byte for byte.
    const Result direct = kest::run(Argv{{"/bin/sh", "-c", "printf '%s|%s' \"$#\" \"$1\"", "sh", hostile}}, capturing());
    EXPECT_EQ(direct.output(), "1|" + hostile);
    // Through a shell line, quoted: the same bytes.
    const Result quoted = kest::run(Shell{"printf '%s' " + kest::shell_quote(hostile)}, capturing());
    EXPECT_EQ(quoted.output(), hostile);
    EXPECT_FALSE(kest::testing::file_exists(canary)) << "an argument ran a command";
}

TEST(Run, AShellLineIsParsedAnArgumentVectorIsNot) {
    ::setenv("KEST_RUN_PROBE", "expanded", 1);
    EXPECT_EQ(kest::run(Shell{"/bin/echo a   b $KEST_RUN_PROBE; echo second"}, capturing()).output(),
              "a b expanded\nsecond\n");
    EXPECT_EQ(kest::run(Argv{{"/bin/echo", "a   b", "$KEST_RUN_PROBE;", "echo"}}, capturing()).output(),
              "a   b $KEST_RUN_PROBE; echo\n");
    ::unsetenv("KEST_RUN_PROBE");
}

TEST(Run, StandardDescriptors) {
    kest::testing::TempDir dir;
    struct Case {
        const char *what;
        std::string line;
        kest::Errors errors;
        std::string want;
    };
    const Case cases[] = {
        {"standard error inherited", "echo out; echo err >&2", kest::Errors::Inherit, "out\n"},
        {"standard error dropped", "echo out; echo err >&2", kest::Errors::DevNull, "out\n"},
        {"standard error with the output", "echo out; echo err >&2", kest::Errors::ToOutput, "out\nerr\n"},
        // More than a pipe holds: the reading keeps up with the child.
        {"a large output", "head -c 300000 /dev/zero | tr '\\0' x", kest::Errors::Inherit,
         std::string(300000, 'x')},
    };
    for (const Case &c : cases) {
        kest::Options o = capturing();
        o.errors = c.errors;
        const Result r = kest::run(Shell{c.line}, o);
        EXPECT_EQ(r.output(), c.want) << c.what;
        EXPECT_EQ(r.exit_code(), 0) << c.what;
    }

    // Standard input from /dev/null: a reader sees its end at once.
    kest::Options null_in = capturing();
    null_in.input = kest::Input::DevNull;
    EXPECT_EQ(kest::run(Shell{"cat; echo end"}, null_in).output(), "end\n");

    // Standard output onto a descriptor of the caller's, at its offset.
    const int fd = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head ", 5), 5);
    kest::Options to_fd;
    to_fd.output_fd = fd;
    EXPECT_TRUE(kest::run(Argv{{"/bin/echo", "tail"}}, to_fd).ok(Policy::AnyNonZeroFails));
    ::close(fd);
    EXPECT_EQ(kest::testing::read_file(dir / "out"), "head tail\n");

    // Standard input from a descriptor of the caller's: a pipe written
    // before the child starts.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(pipe_fds[1], "fed\n", 4), 4);
    ::close(pipe_fds[1]);
    kest::Options from_fd = capturing();
    from_fd.input_fd = pipe_fds[0];
    from_fd.input = kest::Input::DevNull;  // not looked at
    EXPECT_EQ(kest::run(Argv{{"/bin/cat"}}, from_fd).output(), "fed\n");
    ::close(pipe_fds[0]);

    // A descriptor the caller left open where stdin belongs cannot be
    // overwritten by the one meant for standard output.
    kest::Options swap = capturing();
    swap.input = kest::Input::DevNull;
    const int saved_in = ::dup(0);
    ::close(0);
    const Result r = kest::run(Shell{"cat && echo through"}, swap);
    ::dup2(saved_in, 0);
    ::close(saved_in);
    EXPECT_EQ(r.output(), "through\n");
}

TEST(Run, WhatTheChildStartsWith) {
    kest::testing::TempDir dir;
    // The environment: exactly the one given, or this process's.
    kest::Options env = capturing();
    env.environment = std::vector<std::string>{"ONLY=this", "SECOND=two"};
    EXPECT_EQ(kest::run(Argv{{"/usr/bin/env"}}, env).output(), "ONLY=this\nSECOND=two\n");
    env.environment = std::vector<std::string>{};
    EXPECT_EQ(kest::run(Argv{{"/usr/bin/env"}}, env).output(), "");
    ::setenv("KEST_RUN_PROBE", "inherited", 1);
    EXPECT_EQ(kest::run(Shell{"echo $KEST_RUN_PROBE"}, capturing()).output(), "inherited\n");
    ::unsetenv("KEST_RUN_PROBE");

    // Descriptors beyond 2: inherited unless closed.
    const int open_fd = ::open(dir.path().c_str(), O_RDONLY);
    ASSERT_GT(open_fd, 2);
    const std::string probe = "test -e /proc/$$/fd/" + std::to_string(open_fd);
    kest::Options closing;
    closing.close_other_fds = true;
    EXPECT_EQ(kest::run(Shell{probe}).exit_code(), 0);
    EXPECT_EQ(kest::run(Shell{probe}, closing).exit_code(), 1);
    ::close(open_fd);

    // Close-on-exec descriptors named to be inherited stay, under their own
    // numbers, whether the others close or not and whichever way the child
    // is made; one not named goes.
    {
        kest::UniqueFd kept(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
        kest::UniqueFd other(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(kept && other);
        const std::string line = "test -d /proc/self/fd/" + std::to_string(kept.get()) + "/. && echo kept; test -e /proc/$$/fd/" +
                                 std::to_string(other.get()) + " || echo other-gone";
        struct Case {
            const char *what;
            bool close_others;
            void (*setup)();
        };
        const Case cases[] = {
            {"borrowed memory", false, nullptr},
            {"borrowed memory, others closed", true, nullptr},
            {"forked", false, [] {}},
            {"forked, others closed", true, [] {}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            kest::Options o = capturing();
            o.close_other_fds = c.close_others;
            o.child_setup = c.setup;
            o.inherit_fds = {kept.get()};
            EXPECT_EQ(kest::run(Shell{line}, o).output(), "kept\nother-gone\n");
        }
        kest::Options o = capturing();
        EXPECT_EQ(kest::run(Shell{line}, o).output(), "other-gone\n");
    }

    // Directory, session and the setup hook.
    kest::Options placed = capturing();
    placed.directory = dir.path().c_str();
    placed.new_session = true;
    placed.child_setup = [] { (void)!::write(1, "setup\n", 6); };
    EXPECT_EQ(kest::run(Shell{"pwd; [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own session"}, placed)
                  .output(),
              "setup\n" + dir.path() + "\nown session\n");
    // One it cannot reach leaves it where the caller is.
    placed.directory = "/no/such/directory";
    placed.child_setup = nullptr;
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(kest::run(Shell{"pwd"}, placed).output(), std::string(here) + "\n");
}

TEST(Run, SystemSignalsWhileWaiting) {
    // The caller ignores SIGINT while it waits, as system(3) does; the child
    // has it as the caller had it. A shell's background job starts with
    // SIGINT ignored, so the caller's default is set here, not inherited.
    struct sigaction dfl {}, inherited {};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGINT, &dfl, &inherited), 0);
    const Result r = kest::run(Shell{"kill -INT $PPID; kill -INT $$; sleep 1"});
    EXPECT_EQ(r.signal(), SIGINT);
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the caller's action was not put back";
    ::sigaction(SIGINT, &inherited, nullptr);
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGCHLD));
}

// The kernel's view of a child's signals, from its /proc status: the
// blocked and the ignored sets as hexadecimal masks.
std::string signal_sets(const std::string &status) {
    std::string out;
    for (const char *field : {"SigBlk:", "SigIgn:"}) {
        const std::size_t at = status.find(field);
        if (at == std::string::npos) return "no " + std::string(field);
        const std::size_t end = status.find('\n', at);
        std::string line = status.substr(at, end - at);
        line.erase(std::remove(line.begin(), line.end(), '\t'), line.end());
        out += (out.empty() ? "" : " ") + line;
    }
    return out;
}

void on_signal(int) {}

TEST(Run, TheChildStartsWithTheCallersSignalsAndTheCallerKeepsThem) {
    // The caller: SIGHUP ignored, SIGUSR1 and SIGINT caught, SIGUSR2
    // blocked (and whatever it was started with). The child, made while
    // every signal is blocked, has exactly the caller's mask and ignored
    // set, with run() and with spawn().
    struct sigaction ignore {}, catcher {}, old_hup {}, old_usr1 {}, old_int {};
    ignore.sa_handler = SIG_IGN;
    catcher.sa_handler = on_signal;
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old_hup), 0);
    ASSERT_EQ(::sigaction(SIGUSR1, &catcher, &old_usr1), 0);
    ASSERT_EQ(::sigaction(SIGINT, &catcher, &old_int), 0);
    sigset_t usr2, before;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);

    const std::string expected = signal_sets(kest::testing::read_file("/proc/self/status"));
    const Argv status{{"/bin/cat", "/proc/self/status"}};
    EXPECT_EQ(signal_sets(kest::run(status, capturing()).output()), expected);
    kest::Child child = kest::spawn(status, capturing());
    EXPECT_EQ(signal_sets(child.wait().output()), expected);

    sigset_t now;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
    EXPECT_TRUE(sigismember(&now, SIGUSR2));
    EXPECT_FALSE(sigismember(&now, SIGTERM)) << "the mask the child was made under stayed";
    EXPECT_FALSE(sigismember(&now, SIGCHLD));
    struct sigaction usr1 {}, intr {};
    ::sigaction(SIGUSR1, nullptr, &usr1);
    ::sigaction(SIGINT, nullptr, &intr);
    EXPECT_EQ(usr1.sa_handler, &on_signal) << "the child's reset reached the caller";
    EXPECT_EQ(intr.sa_handler, &on_signal);

    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
}

TEST(Spawn, PollKillAndWait) {
    // The child ends when its input does, so it runs until then however
    // slow the machine; its end is waited for on a pidfd, not on the clock.
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    kest::Options fed;
    fed.input_fd = in[0];
    kest::Child slow = kest::spawn(Shell{"read line; exit 4"}, fed);
    ::close(in[0]);
    ASSERT_GT(slow.pid(), 0);
    EXPECT_FALSE(slow.try_wait().has_value());
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, slow.pid(), 0));
    ASSERT_GE(ended, 0);
    EXPECT_FALSE(slow.try_wait().has_value());
    ::close(in[1]);
    struct pollfd p {ended, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, -1), 1);
    ::close(ended);
    std::optional<Result> done = slow.try_wait();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->exit_code(), 4);
    EXPECT_EQ(slow.pid(), -1);
    EXPECT_EQ(slow.wait().exit_code(), 4) << "a second wait gives the same result";
    EXPECT_EQ(slow.kill(SIGKILL), -1) << "a reaped child is never signalled";

    kest::Child sleeper = kest::spawn(Argv{{"/bin/sleep", "30"}});
    EXPECT_EQ(sleeper.kill(SIGTERM), 0);
    EXPECT_EQ(sleeper.wait().signal(), SIGTERM);

    // A program that cannot start says so from the wait.
    kest::Child missing = kest::spawn(Argv{{"/no/such/program"}});
    EXPECT_EQ(describe(missing.wait()),
              "not started exit=127 shell=127 status=32512 signal=0 errno=2 exec_failed=1 any_nonzero_fails=0 "
              "only_start_fails=1");

    kest::Options o = capturing();
    kest::Child talker = kest::spawn(Shell{"echo spoken"}, o);
    EXPECT_EQ(talker.wait().output(), "spoken\n");
}

TEST(Spawn, AChildIsReapedOrGivenUp) {
    pid_t pid;
    {
        kest::Child child = kest::spawn(Shell{"exit 0"});
        pid = child.pid();
    }
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "left behind";
    EXPECT_EQ(errno, ECHILD);

    kest::Child given = kest::spawn(Shell{"exit 6"});
    pid = given.release();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6);

    // A child that cannot start can be made to end by abort(), for callers
    // that reap it themselves.
    kest::Options o;
    o.abort_if_exec_fails = true;
    kest::Child aborted = kest::spawn(Argv{{"/no/such/program"}}, o);
    pid = aborted.release();
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
}
