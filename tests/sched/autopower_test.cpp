// The auto-power back end's ids, tasks and schedule edits over an
// in-memory power schedule (the changes that sync cron run in the sandbox).
#include <string>

#include "power_fake.hpp"
#include "sched_fixture.hpp"

using namespace kest::sched;
using namespace kest::sched::testing;

class AutoPower : public SchedTest {};

TEST_F(AutoPower, IdsCarryKindStateAndContent) {
    const PowerSched every_day{1, 127, 8, 30}, weekend{0, 0x41, 23, 5};
    // An id has eight digits. The first is 6 plus 2 for power-off plus 1 when enabled; then come
    // the day mask as three decimal digits, the hour and the minute. every_day gives 7,127,08,30
    // and weekend gives 8,065,23,05.
    EXPECT_EQ(kestautopower_get_from_psched(&every_day, 0), 71270830);
    EXPECT_EQ(kestautopower_get_from_psched(&weekend, 1), 80652305);
    EXPECT_EQ(kestautopower_get_from_psched(nullptr, 1), -1);
    // Decoding reverses the id field by field and also reports the kind: 0 for power-on, 1 for
    // power-off.
    for (auto [id, entry, off] : {std::tuple{71270830L, every_day, 0}, std::tuple{80652305L, weekend, 1}}) {
        PowerSched e{};
        int o = -1;
        ASSERT_EQ(kestautopower_get_psched_from_id(id, &e, &o), 1);
        EXPECT_EQ(e.enabled, entry.enabled);
        EXPECT_EQ(e.weekdays, entry.weekdays);
        EXPECT_EQ(e.hour, entry.hour);
        EXPECT_EQ(e.minute, entry.minute);
        EXPECT_EQ(o, off);
    }
    // Only ids from 60000000 to 99999999 belong to this back end. Negative, shorter and nine-digit
    // ids do not.
    for (auto [id, owned] : {std::pair{59999999L, 0}, std::pair{60000000L, 1}, std::pair{99999999L, 1},
                             std::pair{100000000L, 0}, std::pair{-71270830L, 0}, std::pair{12L, 0}})
        EXPECT_EQ(kestautopower_owns_id(id), owned) << id;
}

TEST_F(AutoPower, TasksAreDerivedFromEntries) {
    // Mask 0x22 sets bits 1 and 5, the second and sixth places of the Sunday-first week string. At
    // Monday noon that day's 07:15 has passed, so the next trigger is Friday the 14th. The last
    // work hour equals the run hour because nothing repeats.
    clock_at(2025, 3, 10, 12, 0);  // a Monday
    TaskPtr t = blank_task();
    const PowerSched e{1, 0x22, 7, 15};  // Monday and Friday
    ASSERT_EQ(kestautopower_task_from_psched(t.get(), &e, 1), 0);
    EXPECT_STREQ(t->week, "0100010");
    EXPECT_EQ(t->type, KEST_SCHED_TYPE_WEEKLY);
    EXPECT_EQ(t->state, 1);
    EXPECT_EQ(t->runHour * 100 + t->runMin, 715u);
    EXPECT_EQ(t->lastWorkHour, 7u);
    EXPECT_EQ(t->canRunFromUi, 1);
    EXPECT_EQ(t->canEditName, 0);
    EXPECT_STREQ(t->appArgs, "poweroff");
    EXPECT_STREQ(t->action, "#schedule:power_off#");
    EXPECT_STREQ(t->app, "KEST.QWN.TaskScheduler.AutoPower");
    EXPECT_EQ(t->backend, KEST_SCHED_BACKEND_AUTOPOWER);
    EXPECT_STREQ(t->nextTriggerTime, "2025-03-14 07:15");
    PowerSched back{};
    ASSERT_EQ(kestautopower_psched_from_task(&back, t.get()), 0);
    // Converting back gives the same id, so no field is lost on the round trip.
    EXPECT_EQ(kestautopower_get_from_psched(&back, 1), kestautopower_get_from_psched(&e, 1));
}

TEST_F(AutoPower, ListsPowerOffThenPowerOnLastEntryFirst) {
    // Power-off entries come first, and each kind runs from its last entry to its first. The first
    // task's id, 90642230, is the enabled power-off with mask 64 at 22:30.
    PowerFake fake({{1, 127, 8, 0}, {0, 1, 9, 0}, {1, 2, 10, 0}}, {{1, 127, 23, 0}, {1, 64, 22, 30}});
    KEST_SCHED_TASK *list = nullptr;
    ASSERT_EQ(kestautopower_list(&list, nullptr), 5);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"PowerOff task 1", "PowerOff task 0", "PowerOn task 2",
                                                        "PowerOn task 1", "PowerOn task 0"}));
    EXPECT_EQ(list->id, 90642230);
    KESTSchedTaskListFree(&list);
    // A filter that takes none leaves the caller's list as it is.
    EXPECT_EQ(kestautopower_list(&list, [](KEST_SCHED_TASK *) { return 0; }), 0);
    EXPECT_EQ(list, nullptr);
    // A failing read returns -1 and also leaves the caller's list empty.
    PowerFake::fail_get = true;
    EXPECT_EQ(kestautopower_list(&list, nullptr), -1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(AutoPower, LookupNamesTheEntryByIndex) {
    // The two power-on entries differ only in the minute. 71270830 matches index 1, and the task
    // is named after that index.
    PowerFake fake({{1, 127, 8, 0}, {1, 127, 8, 30}}, {});
    TaskPtr t = blank_task();
    EXPECT_EQ(kestautopower_get_by_id(71270830, t.get()), 1);
    EXPECT_STREQ(t->name, "Poweron 1");
    EXPECT_EQ(t->id, 71270830);
    // 61270830 has the same content but is marked disabled, so nothing matches. 5 is not an id of
    // this back end.
    EXPECT_EQ(kestautopower_get_by_id(61270830, t.get()), 0);
    EXPECT_EQ(kestautopower_get_by_id(5, t.get()), 0);
    EXPECT_EQ(t->backend, KEST_SCHED_BACKEND_AUTOPOWER);
}

TEST_F(AutoPower, EntryWritesReplaceAppendRemoveAndStopAtTheLimit) {
    // A write replaces the entry whose id matches, appends when none matches, and removes the
    // entry when the task is null. It returns 1 on a change and 0 otherwise. 91272300 is the first
    // power-off entry; 80012200 is the disabled Sunday 22:00 one.
    PowerFake fake({}, {{1, 127, 23, 0}, {0, 1, 22, 0}});
    TaskPtr t = blank_task();
    const PowerSched e{1, 127, 6, 45};
    kestautopower_task_from_psched(t.get(), &e, 1);
    EXPECT_EQ(kestautopower_psched_write(91272300, t.get()), 1);  // replaces the first
    EXPECT_EQ(PowerFake::kinds[1][0].hour, 6);
    EXPECT_EQ(kestautopower_psched_write(91270645 + 1, t.get()), 1);  // unknown: appended
    EXPECT_EQ(PowerFake::kinds[1].size(), 3u);
    EXPECT_EQ(kestautopower_psched_write(80012200, nullptr), 1);
    EXPECT_EQ(PowerFake::kinds[1].size(), 2u);
    EXPECT_EQ(kestautopower_psched_write(80012200, nullptr), 0);
    EXPECT_EQ(kestautopower_psched_write(42, nullptr), 0);
    // A kind that already holds 100 entries takes no new one: the write returns -1 and the list is
    // unchanged.
    PowerFake::kinds[0].assign(100, PowerSched{1, 127, 1, 1});
    TaskPtr on = blank_task();
    const PowerSched o{1, 127, 2, 2};
    kestautopower_task_from_psched(on.get(), &o, 0);
    EXPECT_EQ(kestautopower_psched_write(71270202, on.get()), -1);
    EXPECT_EQ(PowerFake::kinds[0].size(), 100u);
}

TEST_F(AutoPower, DefaultsAndRunOfAPowerOnTask) {
    TaskPtr t = blank_task();
    // The default task has id -1, since it has no entry of its own yet.
    ASSERT_EQ(kestautopower_get_default(t.get()), 0);
    EXPECT_STREQ(t->name, "Power");
    EXPECT_STREQ(t->appName, "#schedule:power_on_off#");
    EXPECT_EQ(t->id, -1);
    KESTSchedTaskSetAppArgs(t.get(), "poweron");
    int status = 0;
    char comment[8] = "x";
    // A power-on run is done at once and empties the comment. A comment size of 0 is refused.
    EXPECT_EQ(kestautopower_run(t.get(), &status, comment, sizeof comment), 0);
    EXPECT_EQ(status, KEST_SCHED_RUN_DONE);
    EXPECT_STREQ(comment, "");
    EXPECT_EQ(kestautopower_run(t.get(), &status, comment, 0), -1);
}

