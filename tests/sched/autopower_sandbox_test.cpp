// The auto-power back end's changes: the power schedule (in memory), the
// hardware call and the power-off lines of the system crontab.
#include <fstream>
#include <sstream>
#include <string>

#include "../sdk/hw/bios_device.hpp"
#include "power_fake.hpp"
#include "sandbox_fixture.hpp"
#include "sched_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;
using namespace kest::sched;
using namespace kest::sched::testing;

namespace {

// kHead stands for another program's lines, which every sync has to keep at the top of
// /etc/crontab. kOff is the user and command that end each power-off line, so a full line is five
// tab-separated time fields followed by kOff.
constexpr char kHead[] = "SHELL=/bin/sh\n0\t3\t*\t*\t*\troot\t/usr/bin/other-job\n";
constexpr char kOff[] = "\troot\t/usr/kest/bin/kest_poweroff_feasible_check\n";

// A power task as the user interface makes it.
TaskPtr power_task(const char *args, unsigned hour, unsigned minute, const char *week) {
    // Starts from the back end's defaults, then clears the name so that a save must fill it in.
    // args is the power action, and week is a seven-place day string that starts on Sunday (0x41
    // is "1000001", which cron writes as 0,6).
    TaskPtr t = blank_task();
    t->backend = KEST_SCHED_BACKEND_AUTOPOWER;
    kestautopower_get_default(t.get());
    t->name[0] = '\0';
    KESTSchedTaskSetAppArgs(t.get(), args);
    t->runHour = hour;
    t->runMin = minute;
    KESTSchedTaskSetWeek(t.get(), week);
    return t;
}

}  // namespace

class AutoPowerSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        // The crontab gets kHead plus two power-off lines, 22:00 daily and 21:00 on Mondays, that
        // no entry backs; later writes must drop them.
        sb().mkdir("/var/run");
        // An older sync's lines, twice, among another program's.
        sb().write("/etc/crontab", std::string(kHead) + "0\t22\t*\t*\t*" + kOff + "0\t21\t*\t*\t1" + kOff, 0644);
    }
};

TEST_F(AutoPowerSandbox, CreateEditDeleteKeepScheduleAndCronInStep) {
    RunResult r = sb().call([] {
        // The fake holds no power-on entries and one disabled daily power-off at 20:00. Saving
        // 23:05 on Sunday and Saturday yields id 90652305: 9 for an enabled power-off, 065 for the
        // day mask 0x41, then 23 and 05.
        PowerFake fake({}, {{0, 127, 20, 0}});
        TaskPtr off = power_task("poweroff", 23, 5, "1000001");
        REQUIRE(KESTSchedTaskSave(off.get()) == 0);
        REQUIRE(off->id == 90652305);
        REQUIRE(std::string(off->name) == "Power task");
        REQUIRE(PowerFake::kinds[1].size() == 2 && PowerFake::on_set_calls == 1);
        // The same content again replaces its entry.
        TaskPtr same = power_task("poweroff", 23, 5, "1000001");
        // Same content gives the same id, so the list stays at two entries instead of gaining a
        // duplicate.
        REQUIRE(KESTSchedTaskCreate(same.get()) == 0);
        REQUIRE(PowerFake::kinds[1].size() == 2);
        TaskPtr on = power_task("poweron", 7, 0, "1111111");
        REQUIRE(KESTSchedTaskSave(on.get()) == 0 && on->id == 71270700);
        REQUIRE(PowerFake::kinds[0].size() == 1);
        // An edit moves the entry and its id.
        off->runMin = 10;
        // The id is rebuilt from the new minute, turning 90652305 into 90652310, and the entry
        // keeps its place at index 1.
        REQUIRE(KESTSchedTaskSave(off.get()) == 0);
        REQUIRE(off->id == 90652310);
        REQUIRE(PowerFake::kinds[1][1].minute == 10);
        // Nor may it take another entry's content.
        off->runHour = 20, off->runMin = 0, off->state = 0;
        copy_cut(off->week, sizeof off->week, "1111111");
        KLIBCErrorSet(0);
        REQUIRE(KESTSchedTaskSave(off.get()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_EXISTS);
        REQUIRE(PowerFake::kinds[1].size() == 2 && PowerFake::kinds[1][1].minute == 10);
        return 0;
    });
    ASSERT_EQ(r.value, 0);
    // The older sync's 22:00 and 21:00 lines are gone. The disabled 20:00 entry and the power-on
    // entry write nothing, and the edited entry's mask 0x41 shows up as cron days 0,6.
    EXPECT_EQ(sb().read("/etc/crontab"), std::string(kHead) + "10\t23\t*\t*\t0,6" + kOff);
}

TEST_F(AutoPowerSandbox, RefusedTasks) {
    RunResult r = sb().call([] {
        PowerFake fake({}, {});
        // Each case breaks one rule: args are matched case-sensitively and may not be empty, hours
        // run 0 to 23, minutes run 0 to 59, and a task needs at least one day. None of them
        // reaches the fake's lists or the power-on writer.
        struct {
            const char *args;
            unsigned hour, minute;
            const char *week;
        } cases[] = {{"PowerOff", 1, 0, "1111111"}, {"", 1, 0, "1111111"},       {"poweroff", 24, 0, "1111111"},
                     {"poweroff", 1, 60, "1111111"}, {"poweron", 1, 0, "0000000"}};
        for (const auto &c : cases) {
            TaskPtr t = power_task(c.args, c.hour, c.minute, c.week);
            KLIBCErrorSet(0);
            REQUIRE(KESTSchedTaskCreate(t.get()) == -1);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        }
        REQUIRE(PowerFake::kinds[0].empty() && PowerFake::kinds[1].empty() && PowerFake::on_set_calls == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Only the mixed-case args are logged with this text, and only once.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Invalid app args for power [PowerOff]").size(), 1u);
}

TEST_F(AutoPowerSandbox, SyncWritesEnabledPowerOffEntriesOnly) {
    RunResult r = sb().call([] {
        // Sync writes cron from the two enabled power-off entries only. The disabled Monday 22:00
        // entry (id 80022200) is left out, and the power-on side is written once.
        PowerFake fake({{1, 127, 7, 0}}, {{1, 127, 23, 30}, {0, 2, 22, 0}, {1, 0x3e, 0, 5}});
        REQUIRE(kestautopower_sync() == 0);
        REQUIRE(PowerFake::on_set_calls == 1);
        // Deleting the disabled entry changes nothing in cron.
        REQUIRE(KESTSchedTaskDelete(80022200) == 1);
        REQUIRE(KESTSchedTaskDelete(80022200) == 0);
        REQUIRE(PowerFake::kinds[1].size() == 2);
        return 0;
    });
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/etc/crontab"),
              std::string(kHead) + "30\t23\t*\t*\t*" + kOff + "5\t0\t*\t*\t1,2,3,4,5" + kOff);
}

TEST_F(AutoPowerSandbox, RunningAPowerOffTaskPowersOffThroughTheCheck) {
    sb().mkdir("/usr/kest");
    sb().mkdir("/usr/kest/bin");
    // The built check program is put at the path the back end runs. The run must then leave
    // /run/kest-poweroff holding the action.
    sb().write(KEST_SCHED_POWEROFF_CHECK, file_of(POWEROFF_CHECK_BIN), 0755);
    RunResult r = sb().call([] {
        TaskPtr t = power_task("poweroff", 1, 0, "1111111");
        int status = 0;
        char comment[8];
        REQUIRE(kestautopower_run(t.get(), &status, comment, sizeof comment) == 0);
        REQUIRE(status == KEST_SCHED_RUN_DONE);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/run/kest-poweroff"), "poweroff\n");
}

// Without a stand-in: the hardware module's own power schedule file, and its
// power-on programming sent to a played control device.
TEST_F(AutoPowerSandbox, APowerOffTaskLandsInThePowerScheduleFile) {
    using kest::hw::test::BiosAnswer;
    // Every call to the played device gets a default answer, and each call is recorded for the
    // check at the end.
    kest::hw::test::BiosDevice bios(sb(), [](const kest::hw::test::BiosCall &) { return BiosAnswer{}; });
    RunResult r = sb().call([] {
        TaskPtr off = power_task("poweroff", 23, 5, "1000001");
        REQUIRE(KESTSchedTaskSave(off.get()) == 0);
        KEST_POWER_SCHED got[100];
        // Kind 1 (power-off) now holds one entry with the task's mask, hour and minute, and kind 0
        // (power-on) holds none.
        REQUIRE(KESTAutoPowerConfGet(1, 100, got) == 1);
        REQUIRE(got[0].enabled == 1 && got[0].weekdays == 0x41 && got[0].hour == 23 && got[0].minute == 5);
        REQUIRE(KESTAutoPowerConfGet(0, 100, got) == 0);
        KEST_SCHED_TASK *list = nullptr;
        REQUIRE(kestautopower_list(&list, nullptr) == 1);
        REQUIRE(list && list->id == off->id && !list->next);
        KESTSchedTaskListFree(&list);
        return 0;
    });
    // A child that did not exit normally has no meaningful value. The log texts are gathered so
    // that a non-zero value prints them.
    ASSERT_TRUE(r.exited) << r.err;
    std::string logged;
    for (const std::string &t : sb().log_texts()) logged += t;
    EXPECT_EQ(r.value, 0) << logged;
    EXPECT_NE(sb().read("/etc/crontab").find("5\t23\t*\t*\t0,6" + std::string(kOff)), std::string::npos)
        << sb().read("/etc/crontab");
    bool programmed = false;
    // Passes when any recorded device request carries this code.
    for (const auto &c : bios.calls()) programmed = programmed || c.request == 0xC1344B13;
    EXPECT_TRUE(programmed);
}
