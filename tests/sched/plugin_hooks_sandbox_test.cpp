// The "task_scheduler" plug-in scripts around task changes, with real
// scripts that write the environment they were given.
#include <algorithm>
#include <string>
#include <vector>

#include "backends_internal.h"
#include "power_fake.hpp"
#include "sandbox_fixture.hpp"
#include "sched_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;
using namespace kest::sched;
using namespace kest::sched::testing;

namespace {

// Answers the version query with "1.0"; records its environment, sorted,
// as /tmp/<event>.<phase> (appending one block per run).
std::string env_script(const char *event) {
    // Shell text of a hook script. Any first argument other than the version query is taken as the
    // phase, so "watch --pre" for event "task_edit" appends to /tmp/task_edit--pre. The
    // environment is read from /proc as NUL-separated entries and PATH is dropped so the blocks
    // don't depend on it. Each run then writes "--" after its sorted lines, so two runs leave two
    // blocks one after the other.
    return std::string("#!/bin/sh\nif [ \"$1\" = --sdk-mod-ver ]; then echo 1.0; exit 0; fi\n") +
           "{ tr '\\0' '\\n' < /proc/$$/environ | grep -v '^PATH=' | sort; echo --; } >> /tmp/" + event + "$1\n";
}

// Splits on line feeds without keeping them. A final line feed yields no empty last entry, so
// "a\nb\n" and "a\nb" both give {"a", "b"}, and empty text gives no lines.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// One weekly task with id 1, written as both copies. The expected ORG_ lines below follow from it,
// such as ORG_HOUR=3, ORG_MIN=15, ORG_NAME=nightly and ORG_WEEK=0100000.
constexpr char kStored[] =
    "[1]\nid=1\nname=nightly\nrun hour=3\nrun min=15\napp=KEST.App\napp name=\naction=\ncmd=dHJ1ZQ==\n"
    "state=enabled\ntype=weekly\nweek=0100000\nowner=1026\n";

}  // namespace

// Sandbox holding a crontab, the one-task store and an executable watch script for each of the
// task_edit and task_create events; no other event has a script directory.
class PluginHooks : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/usr/kest");
        sb().mkdir("/usr/kest/etc");
        sb().write("/etc/crontab", "# table\n", 0644);
        for (const char *event : {"task_edit", "task_create"}) {
            sb().mkdir(std::string("/usr/libexec/") + event);
            sb().write(std::string("/usr/libexec/") + event + "/watch", env_script(event), 0755);
        }
        // Both copies get the same text, so task 1 is the same whichever copy the scheduler reads.
        sb().write(KEST_SCHED_STORE_WORK, kStored, 0644);
        sb().write(KEST_SCHED_STORE_MASTER, kStored, 0644);
    }
};

TEST_F(PluginHooks, EditRunsPreThenPostWithBothTasks) {
    RunResult r = sb().call([] {
        TaskPtr t = blank_task();
        REQUIRE(KESTSchedTaskLoad(1, t.get()) == 0);
        // The name is cut to 31 characters, and "a name of forty characters, cut" is what both
        // blocks expect as NEW_NAME.
        KESTSchedTaskSetName(t.get(), "a name of forty characters, cut at 31!!");
        t->runHour = 4;
        REQUIRE(KESTSchedTaskSave(t.get()) == 0);
        // A refused edit: the scripts hear its result.
        t->runMin = 60;
        // Minute 60 is refused, yet the pre and post scripts still run. Post gets RESULT=-1 while
        // pre gets RESULT=0, as the expected blocks below show.
        REQUIRE(KESTSchedTaskSave(t.get()) == -1);
        return 0;
    });
    ASSERT_EQ(r.value, 0);
    // Task 1 as loaded and seen by the scripts. ORG_DAY, ORG_MONTH, ORG_YEAR and ORG_BACKEND are
    // not in kStored and come from loading.
    const std::vector<std::string> org = {
        "ORG_APP=KEST.App", "ORG_BACKEND=-2", "ORG_DAY=1", "ORG_HOUR=3", "ORG_LAST_WORK_HOUR=0", "ORG_MIN=15",
        "ORG_MONTH=1", "ORG_NAME=nightly", "ORG_OWNER=1026", "ORG_REPEAT_HOUR=0", "ORG_STATE=1", "ORG_TASK_ID=1",
        "ORG_TYPE=2", "ORG_WEEK=0100000", "ORG_YEAR=2012"};
    // Builds one expected block: the ORG_ lines with the name the store held at that point, the
    // NEW_ lines of the edited task and the result. These are sorted like the script's sort, then
    // followed by the "--" the script prints after sorting.
    auto block = [&](const char *result, const char *name, const char *org_name, const char *min) {
        std::vector<std::string> v = org;
        const bool second = std::string(min) == "60";  // the stored task is the first edit's
        for (std::string &s : v) {
            if (s.starts_with("ORG_NAME=")) s = std::string("ORG_NAME=") + org_name;
            // The first save stored hour 4, so the second edit's original has it.
            if (second && s.starts_with("ORG_HOUR=")) s = "ORG_HOUR=4";
        }
        for (std::string n : {"NEW_APP=KEST.App", "NEW_BACKEND=-2", "NEW_DAY=1", "NEW_HOUR=4",
                              "NEW_LAST_WORK_HOUR=0", "NEW_MONTH=1", "NEW_OWNER=1026", "NEW_REPEAT_HOUR=0",
                              "NEW_STATE=1", "NEW_TASK_ID=1", "NEW_TYPE=2", "NEW_WEEK=0100000", "NEW_YEAR=2012"})
            v.push_back(n);
        v.push_back(std::string("NEW_MIN=") + min);
        v.push_back(std::string("NEW_NAME=") + name);
        v.push_back(std::string("RESULT=") + result);
        std::sort(v.begin(), v.end());
        v.push_back("--");
        return v;
    };
    const char *cut = "a name of forty characters, cut";
    std::vector<std::string> pre = block("0", cut, "nightly", "15");
    // Pre blocks carry RESULT=0 for both saves; post blocks carry each save's outcome, 0 then -1.
    for (const std::string &s : block("0", cut, cut, "60")) pre.push_back(s);
    std::vector<std::string> post = block("0", cut, "nightly", "15");
    for (const std::string &s : block("-1", cut, cut, "60")) post.push_back(s);
    EXPECT_EQ(lines(sb().read("/tmp/task_edit--pre")), pre);
    EXPECT_EQ(lines(sb().read("/tmp/task_edit--post")), post);
    // Saving an existing id runs only the task_edit scripts.
    EXPECT_FALSE(sb().exists("/tmp/task_create--post"));
}

// Creating into back end 5 fails with NOT_FOUND. Its post script still runs once, with RESULT=-1,
// NEW_BACKEND=5 and no ORG_ lines, since there is no original task. No pre script runs.
TEST_F(PluginHooks, CreateForAnUnregisteredBackendRunsOnePost) {
    RunResult r = sb().call([] {
        TaskPtr t = blank_task();
        t->backend = 5;
        // Cleared first so the check below sees only this call's error.
        KLIBCErrorSet(0);
        REQUIRE(KESTSchedTaskCreate(t.get()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_NOT_FOUND);
        // A registered one runs none.
        TaskPtr ok(KESTSchedTaskAlloc());
        REQUIRE(ok && KESTSchedTaskCreate(ok.get()) == 0);
        return 0;
    });
    ASSERT_EQ(r.value, 0);
    const std::vector<std::string> got = lines(sb().read("/tmp/task_create--post"));
    // A single "--" means a single block, so the successful second creation appended nothing.
    ASSERT_EQ(std::count(got.begin(), got.end(), "--"), 1);
    EXPECT_NE(std::find(got.begin(), got.end(), "RESULT=-1"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "NEW_BACKEND=5"), got.end());
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string &s) { return s.starts_with("ORG_"); }), 0);
    EXPECT_FALSE(sb().exists("/tmp/task_create--pre"));
}

// Three refused edits run no edit script and leave the store's text as it was.
TEST_F(PluginHooks, EditsOfUnstoredOrForeignTasksRunNothing) {
    RunResult r = sb().call([] {
        // One on-entry and no off-entries; the real power calls come back when fake leaves scope
        // at the lambda's end.
        PowerFake fake({{1, 127, 8, 30}}, {});
        TaskPtr t = blank_task();
        t->id = 9;
        KLIBCErrorSet(0);
        REQUIRE(KESTSchedTaskEdit(t.get()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_NOT_FOUND);
        // A power task's id saved as a command task would shadow it.
        t->id = 71270830;
        REQUIRE(KESTSchedTaskSave(t.get()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // A command task's id edited in the auto-power back end.
        REQUIRE(KESTSchedTaskLoad(1, t.get()) == 0);
        t->backend = KEST_SCHED_BACKEND_AUTOPOWER;
        REQUIRE(KESTSchedTaskEdit(t.get()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // The fake's on-list still has its single entry and on_set was never called, so the
        // refused auto-power edit changed nothing.
        REQUIRE(PowerFake::kinds[0].size() == 1 && PowerFake::on_set_calls == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(sb().exists("/tmp/task_edit--pre"));
    EXPECT_FALSE(sb().exists("/tmp/task_edit--post"));
    EXPECT_EQ(sb().read(KEST_SCHED_STORE_WORK), kStored);
}

TEST_F(PluginHooks, ContextRules) {
    RunResult r = sb().call([] {
        TaskPtr t = blank_task();
        KEST_SCHED_PLUGIN_CTX ctx{};
        // Set first so the check below proves that a failed init clears it.
        ctx.plugin.initialised = 1;
        REQUIRE(KESTSchedTaskPluginInit(&ctx, "task_edit", nullptr, nullptr) == -1);
        REQUIRE(ctx.plugin.initialised == 0);
        // Running on a context whose init failed fails, and so does running with no context.
        REQUIRE(KESTSchedTaskPluginRun(KEST_PLUGIN_PRE, &ctx) == -1);
        REQUIRE(KESTSchedTaskPluginRun(KEST_PLUGIN_PRE, nullptr) == -1);
        REQUIRE(KESTSchedTaskPluginExit(nullptr) == -1);
        // No scripts for an event: all steps succeed and run nothing.
        REQUIRE(KESTSchedTaskPluginInit(&ctx, "task_nothing", t.get(), nullptr) == 0);
        REQUIRE(KESTSchedTaskPluginRun(KEST_PLUGIN_PRE, &ctx) == 0);
        REQUIRE(KESTSchedTaskPluginRun(KEST_PLUGIN_POST, &ctx) == 0);
        REQUIRE(KESTSchedTaskPluginExit(&ctx) == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Across the four refused calls, the log holds this message once.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Bad parameters").size(), 1u);
}
