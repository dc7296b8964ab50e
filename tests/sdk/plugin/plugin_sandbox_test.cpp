// Plug-in scripts of the appliance's event directories: which take part,
// in what order they run, what they see, and what a misbehaving one costs.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestplugin.h"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;

namespace {

// The two event directories the tests plant scripts in; discovery takes kSys's scripts first and
// kLocal's after them, as the order test expects.
constexpr const char kSys[] = "/usr/libexec/share_set";
constexpr const char kLocal[] = "/usr/local/libexec/share_set";

// A script that answers the version query with `answer` (a shell command)
// and otherwise runs `body`.
std::string script(const std::string &answer, const std::string &body) {
    // The version query is the script's first argument being --sdk-mod-ver: `answer` runs and the
    // script exits 0 before `body`. For example, script("echo 2.0", "exit 0") prints 2.0 to the
    // query and does nothing when run for a stage.
    return "#!/bin/sh\nif [ \"$1\" = --sdk-mod-ver ]; then\n" + answer + "\nexit 0\nfi\n" + body + "\n";
}

// A plug-in that takes part for share and notes each run in /tmp/runs.
std::string noting_script() { return script("echo 2.0", "echo \"$0 $# $*\" >> /tmp/runs"); }

// A null list gives an empty vector, which is what a context left by a failed init holds in
// `scripts`.
std::vector<std::string> items(const KLIB_SZ_LIST *list) {
    std::vector<std::string> out;
    for (int i = 0; list && i < list->nItem; ++i) out.emplace_back(list->items[i]);
    return out;
}

// Prints one name a line.
void print_lines(const std::vector<std::string> &lines) {
    for (const std::string &l : lines) std::printf("%s\n", l.c_str());
}

// getline drops each newline, so "x\ny\n" gives {"x", "y"} with no empty last entry, and "" gives
// an empty vector.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The directory's entries among `names`, in the order it yields them.
std::vector<std::string> dir_order(const std::string &dir, const std::set<std::string> &names) {
    std::vector<std::string> out;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (struct dirent *e = ::readdir(d))
            if (names.count(e->d_name)) out.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    return out;
}


// Keeps log texts naming "Plugin" or "plugin" in any position, so lines starting "plugin_action:N"
// match too, but lines such as file_check_dir's do not.
std::vector<std::string> plugin_lines(kest::appliance::Sandbox &sb) {
    std::vector<std::string> out;
    for (const std::string &t : kest::appliance::unnumbered(sb.log_texts()))
        if (t.find("Plugin") != std::string::npos || t.find("plugin") != std::string::npos) out.push_back(t);
    return out;
}

}  // namespace

// Each test plants files with sb().write and runs a lambda with sb().call; what the lambda prints
// becomes r.out, its return value r.value.
class PluginSandbox : public SandboxTest {};

// Only a version answer of exactly 2.0 (surrounding blanks allowed) keeps a script for share, and
// only 1.0 for user; executability is required, and a subdirectory never appears.
TEST_F(PluginSandbox, OnlyScriptsOfASupportedVersionTakePart) {
    struct Case {
        const char *name;
        const char *answer;
        mode_t mode;
        // The flags build the expected lists; every other case must be dropped by both modules.
        bool share;  // kept for share (2.0)
        bool user;   // kept for user (1.0)
    };
    const Case cases[] = {
        {"v20", "echo 2.0", 0755, true, false},
        {"v20_blanks", "echo '  2.0\t'", 0755, true, false},
        {"v21", "echo 2.1", 0755, false, false},
        {"v19", "echo 1.9", 0755, false, false},
        {"v10", "echo 1.0", 0755, false, true},
        {"v30", "echo 3.0", 0755, false, false},
        {"word", "echo abc", 0755, false, false},
        {"major_only", "echo 2", 0755, false, false},
        {"silent", ":", 0755, false, false},
        {"empty_line", "echo", 0755, false, false},
        {"second_line", "echo; echo 2.0", 0755, false, false},
        {"not_executable", "echo 2.0", 0644, false, false},
    };
    std::vector<std::string> want_share, want_user;
    for (const Case &c : cases) {
        sb().write(std::string(kSys) + "/" + c.name, script(c.answer, "exit 0"), c.mode);
        if (c.share) want_share.push_back(std::string(kSys) + "/" + c.name);
        if (c.user) want_user.push_back(std::string(kSys) + "/" + c.name);
    }
    // A directory among the scripts must be passed over, not listed or run.
    sb().mkdir(std::string(kSys) + "/subdir");
    // Discovery follows directory order, so both sides are sorted before comparing.
    std::sort(want_share.begin(), want_share.end());
    std::sort(want_user.begin(), want_user.end());

    for (const auto &[module, want] : {std::pair{"share", want_share}, std::pair{"user", want_user}}) {
        // Copies the structured binding into an init-capture, since lambdas cannot capture
        // structured bindings before C++20.
        RunResult r = sb().call([module = module] {
            KEST_PLUGIN p;
            REQUIRE(KESTPluginInit(module, "share_set", &p) == 0);
            REQUIRE(p.initialised == 1);
            std::vector<std::string> got = items(p.scripts);
            std::sort(got.begin(), got.end());
            print_lines(got);
            REQUIRE(KESTPluginExit(&p) == 0);
            return 0;
        });
        ASSERT_TRUE(r.exited) << module;
        EXPECT_EQ(r.value, 0) << module;
        // One printed line per kept script, so an empty expected list means no output at all.
        EXPECT_EQ(split_lines(r.out), want) << module;
    }
    // Rejecting a script is silent: no plug-in line reaches the log.
    EXPECT_EQ(plugin_lines(sb()), std::vector<std::string>{});
}

// A name present in both directories runs from each, and a symlink counts as its own entry, giving
// six scripts.
TEST_F(PluginSandbox, ScriptsRunInDiscoveryOrderWithTheStageAlone) {
    for (const char *name : {"b", "a", "c"}) sb().write(std::string(kSys) + "/" + name, noting_script(), 0755);
    for (const char *name : {"z", "a"}) sb().write(std::string(kLocal) + "/" + name, noting_script(), 0755);
    // A link to a script takes part as the script does.
    sb().symlink(std::string(kSys) + "/a", std::string(kSys) + "/link");

    RunResult r = sb().call([] {
        std::vector<std::string> order = dir_order(kSys, {"a", "b", "c", "link"});
        for (const std::string &s : dir_order(kLocal, {"a", "z"})) order.push_back(s);
        // Guards the expectation itself: six entries means readdir listed all four kSys names and
        // both kLocal names.
        REQUIRE(order.size() == 6);

        KEST_PLUGIN p;
        REQUIRE(KESTPluginInit("share", "share_set", &p) == 0);
        // The context's list must match readdir order exactly, not merely hold the same names.
        REQUIRE(items(p.scripts) == order);
        REQUIRE(KESTPluginAction(KEST_PLUGIN_PRE, &p) == 0);
        REQUIRE(KESTPluginAction(KEST_PLUGIN_POST, &p) == 0);
        REQUIRE(KESTPluginExit(&p) == 0);
        // Builds the expected /tmp/runs: every script with --pre in order, then every script with
        // --post. The "1" is $#, so the stage is each script's only argument.
        for (const char *stage : {"--pre", "--post"})
            for (const std::string &s : order) std::printf("%s 1 %s\n", s.c_str(), stage);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/tmp/runs"), r.out);
    EXPECT_EQ(plugin_lines(sb()), std::vector<std::string>{});
}

// The script dumps /proc/$$/environ, its starting environment, to /tmp/env plus its stage
// argument, so a post run writes /tmp/env--post.
TEST_F(PluginSandbox, ScriptsSeeOnlyPathAndTheArguments) {
    // The shell's own start-up environment, before it adds anything.
    sb().write(std::string(kSys) + "/env", script("echo 2.0", "tr '\\0' '\\n' < /proc/$$/environ > /tmp/env$1"),
               0755);
    RunResult r = sb().call([] {
        ::setenv("CALLER_ONLY", "1", 1);
        KEST_PLUGIN p;
        REQUIRE(KESTPluginInit("share", "share_set", &p) == 0);
        REQUIRE(KESTPluginSetArg(&p, "SHARE_NAME", "old") == 0);
        // Setting a name again replaces its value, so only "public" may appear.
        REQUIRE(KESTPluginSetArg(&p, "SHARE_NAME", "public") == 0);  // replaced
        REQUIRE(KESTPluginSetArg(&p, "SHARE_PATH", "/volume1/my share") == 0);
        // An empty value still appears, as "ORIGIN_SHARE_NAME=".
        REQUIRE(KESTPluginSetArg(&p, "ORIGIN_SHARE_NAME", "") == 0);
        REQUIRE(KESTPluginSetArgInt(&p, "RESULT", -1) == 0);
        // Integers appear in decimal, including -1 and the largest 32-bit int.
        REQUIRE(KESTPluginSetArgInt(&p, "SHARE_STATUS", 2147483647) == 0);
        REQUIRE(KESTPluginAction(KEST_PLUGIN_POST, &p) == 0);
        REQUIRE(KESTPluginExit(&p) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.value, 0);
    std::vector<std::string> env = split_lines(sb().read("/tmp/env--post"));
    std::sort(env.begin(), env.end());
    // The environment holds only a fixed PATH and the set arguments; sorting makes the check
    // independent of environ order.
    EXPECT_EQ(env, (std::vector<std::string>{
                       "ORIGIN_SHARE_NAME=",
                       "PATH=/sbin:/bin:/usr/sbin:/usr/bin:/usr/kest/sbin:/usr/kest/bin:/usr/local/sbin:/usr/local/bin",
                       "RESULT=-1",
                       "SHARE_NAME=public",
                       "SHARE_PATH=/volume1/my share",
                       "SHARE_STATUS=2147483647",
                   }));
}

TEST_F(PluginSandbox, AHungScriptIsStoppedAfterTwoSecondsAndTheNextRuns) {
    // exec replaces the shell with sleep, so the process being timed out is sleep itself.
    sb().write(std::string(kSys) + "/hang", script("echo 2.0", "exec sleep 30"), 0755);
    sb().write(std::string(kLocal) + "/after", noting_script(), 0755);
    RunResult r = sb().call([] {
        KEST_PLUGIN p;
        REQUIRE(KESTPluginInit("share", "share_set", &p) == 0);
        // Only the PRE action is timed; init runs the version query before this point.
        const auto start = std::chrono::steady_clock::now();
        REQUIRE(KESTPluginAction(KEST_PLUGIN_PRE, &p) == 0);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // No newline, so std::stoll can read all of r.out.
        std::printf("%lld", static_cast<long long>(ms));
        REQUIRE(KESTPluginExit(&p) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.value, 0);
    const long long ms = std::stoll(r.out);
    // The bounds bracket a two-second limit: at least 1.9 s waited, well short of the 30 s sleep.
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 6000);
    // The later script in kLocal still ran once, with --pre, after the hang was stopped.
    EXPECT_EQ(sb().read("/tmp/runs"), std::string(kLocal) + "/after 1 --pre\n");
    // The stopped script is named in one plug-in log line, the only one.
    EXPECT_EQ(plugin_lines(sb()),
              std::vector<std::string>{"plugin_action:N Fail to execute service plugin script "
                                       "(/usr/libexec/share_set/hang 4) [0x2E00 proc_timed_exec_with_env:N]"});
}

// Both scripts must be dropped at init, and their run bodies, which would touch marker files,
// never reached.
TEST_F(PluginSandbox, AHungVersionQueryIsKilledAndSkipped) {
    // One never answers; one answers and then keeps its output open in a
    // child of its own.
    sb().write(std::string(kSys) + "/mute", script("exec sleep 30", "touch /tmp/mute.ran"), 0755);
    sb().write(std::string(kSys) + "/late", script("echo 2.0; sleep 30", "touch /tmp/late.ran"), 0755);
    sb().write(std::string(kLocal) + "/good", noting_script(), 0755);
    RunResult r = sb().call([] {
        KEST_PLUGIN p;
        // The clock starts before init because the version queries run inside it.
        const auto start = std::chrono::steady_clock::now();
        REQUIRE(KESTPluginInit("share", "share_set", &p) == 0);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        REQUIRE(items(p.scripts) == std::vector<std::string>{std::string(kLocal) + "/good"});
        // Nothing of the queries is left running.
        if (DIR *d = ::opendir("/proc")) {
            while (struct dirent *e = ::readdir(d)) {
                std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
                std::string name;
                if (std::getline(comm, name) && name == "sleep") std::printf("left: %s\n", e->d_name);
            }
            ::closedir(d);
        }
        // Printed after any "left:" lines, so the assertion on "left:" must come before
        // std::stoll, which would throw on such output.
        std::printf("%lld\n", static_cast<long long>(ms));
        REQUIRE(KESTPluginExit(&p) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.value, 0) << r.out;
    ASSERT_EQ(r.out.find("left:"), std::string::npos) << r.out;
    const long long ms = std::stoll(r.out);
    // The two queries are waited out one after another, two seconds each.
    EXPECT_GE(ms, 3900);  // two seconds each
    // Short of the 30 s either would run unkilled: the bound leaves a busy
    // machine room without letting a query that is waited out pass.
    EXPECT_LT(ms, 20000);
}

// Names with shell syntax must be run as plain paths; a shell parsing any of them would create x,
// y or z.
TEST_F(PluginSandbox, AScriptsNameNeverReachesAShell) {
    const std::vector<std::string> names = {"a;touch x;:", "b$(touch y)", "c`touch z`", "d e"};
    for (const std::string &n : names) sb().write(std::string(kSys) + "/" + n, noting_script(), 0755);
    RunResult r = sb().call([&names] {
        // With /tmp as the working directory, a stray relative touch would land in /tmp; the root
        // is checked too.
        REQUIRE(::chdir("/tmp") == 0);
        KEST_PLUGIN p;
        REQUIRE(KESTPluginInit("share", "share_set", &p) == 0);
        REQUIRE(p.scripts->nItem == static_cast<int>(names.size()));
        REQUIRE(KESTPluginAction(KEST_PLUGIN_PRE, &p) == 0);
        REQUIRE(KESTPluginExit(&p) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.value, 0);
    // No marker file may exist in either place.
    for (const char *f : {"/tmp/x", "/tmp/y", "/tmp/z", "/x", "/y", "/z"}) EXPECT_FALSE(sb().exists(f)) << f;
    std::vector<std::string> runs = split_lines(sb().read("/tmp/runs"));
    std::sort(runs.begin(), runs.end());
    std::vector<std::string> want;
    // Each script ran once, with its full name as $0, including the one with a space.
    for (const std::string &n : names) want.push_back(std::string(kSys) + "/" + n + " 1 --pre");
    EXPECT_EQ(runs, want);
}

TEST_F(PluginSandbox, WithoutEventDirectoriesNothingRuns) {
    RunResult r = sb().call([] {
        // The caller's error code is set before the calls and must survive them all, since none of
        // them fails.
        KLIBCErrorSetFileLine(KLIB_ERR_EXISTS, "caller", 7);
        KEST_PLUGIN p;
        REQUIRE(KESTPluginInit("share", "share_set", &p) == 0);
        REQUIRE(p.initialised == 1);
        // Without the directories init still succeeds, with a non-null list of zero scripts.
        REQUIRE(p.scripts && p.scripts->nItem == 0);
        REQUIRE(KESTPluginAction(KEST_PLUGIN_PRE, &p) == 0);
        REQUIRE(KESTPluginExit(&p) == 0);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_EXISTS);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // The whole log, not only plug-in lines, must be exactly two identical file_check_dir lines.
    EXPECT_EQ(kest::appliance::unnumbered(sb().log_texts()),
              std::vector<std::string>(2, "file_check_dir:N Parameters error. [0x0D00 file_check_dir:N]"));
}

// Each step runs on a freshly initialised context with the caller's code set just before it; each
// must return -1 and leave the same code, printed as 0x2100.
TEST_F(PluginSandbox, FailuresLeaveTheCallersErrorCode) {
    sb().write(std::string(kSys) + "/ok", noting_script(), 0755);
    RunResult r = sb().call([] {
        struct Step {
            const char *what;
            int (*op)(KEST_PLUGIN *);
        };
        const Step steps[] = {
            {"unknown module", [](KEST_PLUGIN *p) { return KESTPluginInit("share_x", "share_set", p); }},
            {"null event", [](KEST_PLUGIN *p) { return KESTPluginInit("share", nullptr, p); }},
            {"null context", [](KEST_PLUGIN *) { return KESTPluginInit("share", "share_set", nullptr); }},
            {"other stage", [](KEST_PLUGIN *p) { return KESTPluginAction(3, p); }},
            {"null action", [](KEST_PLUGIN *) { return KESTPluginAction(KEST_PLUGIN_PRE, nullptr); }},
            // No environment can hold this name: the runner gives up.
            {"runner fails",
             [](KEST_PLUGIN *p) {
                 // Returns -2 if SetArg itself rejects the name, so the output would show that
                 // instead of the runner's -1.
                 if (KESTPluginSetArg(p, "A=B", "x") != 0) return -2;
                 return KESTPluginAction(KEST_PLUGIN_PRE, p);
             }},
            {"bad argument", [](KEST_PLUGIN *p) { return KESTPluginSetArg(p, "", "x"); }},
            {"null exit", [](KEST_PLUGIN *) { return KESTPluginExit(nullptr); }},
        };
        for (const Step &s : steps) {
            KEST_PLUGIN p;
            REQUIRE(KESTPluginInit("share", "share_set", &p) == 0);
            KLIBCErrorSetFileLine(KLIB_ERR_EXISTS, "caller", 7);
            const int rc = s.op(&p);
            std::printf("%s: %d 0x%04X\n", s.what, rc, static_cast<unsigned>(KLIBCErrorGet()));
            KESTPluginExit(&p);
        }
        // A failed init leaves a context that runs nothing.
        KEST_PLUGIN p;
        // An unknown module fails init and leaves the context zeroed, which a later action accepts
        // as 0 while running nothing.
        REQUIRE(KESTPluginInit("nosuch", "share_set", &p) == -1);
        REQUIRE(p.initialised == 0 && p.scripts == nullptr && p.args == nullptr);
        REQUIRE(KESTPluginAction(KEST_PLUGIN_POST, &p) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(r.out,
              "unknown module: -1 0x2100\n"
              "null event: -1 0x2100\n"
              "null context: -1 0x2100\n"
              "other stage: -1 0x2100\n"
              "null action: -1 0x2100\n"
              "runner fails: -1 0x2100\n"
              "bad argument: -1 0x2100\n"
              "null exit: -1 0x2100\n");
    // One log line per failing step, matched verbatim; only the runner failure carries 0x8000, and
    // the argument and exit checks log an assertion-style line ending in a newline.
    EXPECT_EQ(plugin_lines(sb()), (std::vector<std::string>{
                                      "plugin_init:N Plugin init Failed (module share_x envent share_set) "
                                      "[0x0D00 plugin_init:N]",
                                      "plugin_init:N Plugin init Failed (module share envent (null)) "
                                      "[0x0D00 plugin_init:N]",
                                      "plugin_init:N Plugin init Failed (module share envent share_set) "
                                      "[0x0D00 plugin_init:N]",
                                      "plugin_action:N Plugin action Failed [0x0D00 plugin_action:N]",
                                      "plugin_action:N Plugin action Failed [0x0D00 plugin_action:N]",
                                      "plugin_action:N Plugin action Failed [0x8000 plugin_action:N]",
                                      "plugin_set_arg:N Invaild Argument (0 != *szName)=[0]\n",
                                      "plugin_exit:N Invaild Argument (((void *)0) != pPlugin)=[0]\n",
                                      "plugin_init:N Plugin init Failed (module nosuch envent share_set) "
                                      "[0x0D00 plugin_init:N]",
                                  }));
    // Only the "runner fails" step ran the runner, and it ran no script.
    EXPECT_FALSE(sb().exists("/tmp/runs"));
}

// With SIGCHLD ignored and SA_NOCLDWAIT set, children are reaped without leaving a status to wait
// for; the action must still return 0, the script must still run, and the caller's disposition
// must be as it was afterwards.
TEST_F(PluginSandbox, ACallerThatDiscardsChildStatusesStillGetsTheResult) {
    sb().write(std::string(kSys) + "/ok", noting_script(), 0755);
    RunResult r = sb().call([] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sa.sa_flags = SA_NOCLDWAIT;
        sigemptyset(&sa.sa_mask);
        REQUIRE(::sigaction(SIGCHLD, &sa, nullptr) == 0);
        KEST_PLUGIN p;
        REQUIRE(KESTPluginInit("share", "share_set", &p) == 0);
        REQUIRE(p.scripts->nItem == 1);
        REQUIRE(KESTPluginAction(KEST_PLUGIN_PRE, &p) == 0);
        REQUIRE(KESTPluginExit(&p) == 0);
        struct sigaction now {};
        REQUIRE(::sigaction(SIGCHLD, nullptr, &now) == 0);
        // Init, action and exit must leave the caller's SIGCHLD setting as it set it.
        REQUIRE(now.sa_handler == SIG_IGN && (now.sa_flags & SA_NOCLDWAIT));
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/tmp/runs"), std::string(kSys) + "/ok 1 --pre\n");
}
