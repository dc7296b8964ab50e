// The record's setters and getters as a caller uses them: what a setter
// puts in reaches the task store, another process reads it back through the
// getter, and cron and the next run see the schedule it set.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cron_peer.hpp"
#include "sandbox_fixture.hpp"
#include "sched_fixture.hpp"

using kest::appliance::RunResult;
using namespace kest::sched;
using namespace kest::sched::testing;

namespace {

// The crontab a fresh sandbox starts with: settings plus another program's job. With every saved
// task disabled, the table must stay exactly this.
constexpr char kHead[] = "SHELL=/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n0\t3\t*\t*\t*\troot\t/usr/bin/other-job\n";
// The tail of a task's crontab line after its time fields; the id and a newline follow.
constexpr char kRunLine[] = "\troot\t/usr/kest/bin/kestschedtask --run id=";

// The key=value lines of section [id] of a store text.
std::map<std::string, std::string> section_of(const std::string &text, long id) {
    // A line starting with "[" turns capturing on or off by an exact match with "[id]". Any other
    // line splits at its first '=', so a value keeps the '=' signs it holds: "name=a=b" gives name
    // -> "a=b". A repeated key keeps its last value.
    std::map<std::string, std::string> out;
    const std::string head = "[" + std::to_string(id) + "]";
    bool in = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[")) {
            in = line == head;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (in && eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// "key\tvalue" lines, as the children print what the getters give.
std::map<std::string, std::string> pairs_of(const std::string &out) {
    // Splits each line at its first tab. Lines with no tab are dropped, so stray output never
    // becomes a key.
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) m[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return m;
}

std::string at(const std::map<std::string, std::string> &m, const std::string &key) {
    // "(absent)" for a missing key makes a failed EXPECT_EQ show that the key was never there,
    // rather than an empty value.
    const auto it = m.find(key);
    return it == m.end() ? "(absent)" : it->second;
}

void print_pair(const std::string &key, const std::string &value) {
    // Flushes after each line so the parent receives every line the child printed before it ended.
    std::printf("%s\t%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

template <typename T>
std::string number(int (*get)(T *, const KEST_SCHED_TASK *), const KEST_SCHED_TASK *t) {
    T v{};
    return get(&v, t) == 0 ? std::to_string(v) : "getter failed";
}

std::string text(int (*get)(char *, int, const KEST_SCHED_TASK *), const KEST_SCHED_TASK *t) {
    // 32768 bytes is twice the largest room used below (cmd, 16384), so this buffer never cuts a
    // getter's text. The buffer is static, and the result is copied into a std::string.
    static char buf[32768];
    return get(buf, sizeof buf, t) == 0 ? std::string(buf) : "getter failed";
}

// The type as the five Is getters tell it: exactly one of them says 1.
std::string type_of(const KEST_SCHED_TASK *t) {
    const struct {
        const char *name;
        int (*is)(int *, const KEST_SCHED_TASK *);
    } is[] = {{"once", KESTSchedTaskIsOnce},
              {"daily", KESTSchedTaskIsDaily},
              {"weekly", KESTSchedTaskIsWeekly},
              {"monthly", KESTSchedTaskIsMonthly},
              {"yearly", KESTSchedTaskIsYearly}};
    std::string names;
    for (const auto &i : is) {
        int v = -1;
        // Each Is getter must succeed and answer 0 or 1; anything else makes the whole answer
        // "getter failed".
        if (i.is(&v, t) != 0 || (v != 0 && v != 1)) return "getter failed";
        // Joins the names of every getter that says 1 with commas. If two types were set the
        // result reads like "daily,weekly" and matches no single expected name; with none set it
        // is "".
        if (v) names += names.empty() ? i.name : std::string(",") + i.name;
    }
    return names;
}

// Text that a shell, the section format or a path would take for its own.
constexpr char kHostile[] = "a;b $(touch /tmp/pwned) `touch /tmp/pwned` 'q' \"d\" ../../etc/x\n[9]\nid=9 =v\\";
// What the store must hold for kHostile: each newline has become a space and nothing else has
// changed, so "[9]" and "id=9" cannot start a section or a key of their own.
constexpr char kHostileStored[] = "a;b $(touch /tmp/pwned) `touch /tmp/pwned` 'q' \"d\" ../../etc/x [9] id=9 =v\\";
// The only text that should reach a shell. The file it writes proves that the run happened.
constexpr char kCmd[] = "echo ran > /tmp/ran";

// One stored field: its store key, the text the store holds after the
// setter ran, the setter's call and what the field's getter gives.
struct Field {
    // Used both as the store's key and as the label the child prints.
    const char *key;
    // Compared with the store's text and also with what get returns, so get must render its value
    // in the store's form.
    std::string stored;
    int (*set)(KEST_SCHED_TASK *);
    std::string (*get)(const KEST_SCHED_TASK *);
};

// Stringizes the value for the expected stored text, so KEST_NUMBER("owner", 1026, Owner) expects
// "1026". It also pastes Name into the setter and getter names.
#define KEST_NUMBER(key, value, Name)                                                              \
    Field {                                                                                        \
        key, #value, [](KEST_SCHED_TASK *t) { return KESTSchedTaskSet##Name(t, value); },          \
            [](const KEST_SCHED_TASK *t) { return number(KESTSchedTaskGet##Name, t); }             \
    }
// The same for text fields. The expected stored text is given separately, because the store can
// change what was set.
#define KEST_TEXT(key, value, stored, Name)                                                        \
    Field {                                                                                        \
        key, stored, [](KEST_SCHED_TASK *t) { return KESTSchedTaskSet##Name(t, value); },          \
            [](const KEST_SCHED_TASK *t) { return text(KESTSchedTaskGet##Name, t); }               \
    }

// Every value differs from the back end's default, so a setter that
// missed its field shows.
std::vector<Field> fields() {
    // Builds a fresh list on each call. The lambdas capture nothing, which lets them convert to
    // Field's plain function pointers.
    return {
        KEST_NUMBER("owner", 1026, Owner),
        KEST_NUMBER("start year", 2031, StartYear),
        KEST_NUMBER("start month", 7, StartMonth),
        KEST_NUMBER("start day", 19, StartDay),
        KEST_NUMBER("run hour", 13, RunHour),
        KEST_NUMBER("run min", 47, RunMin),
        KEST_NUMBER("repeat hour", 2, RepeatHour),
        KEST_NUMBER("last work hour", 21, LastWorkHour),
        KEST_NUMBER("can edit owner", 0, CanEditOwner),
        KEST_NUMBER("can edit name", 0, CanEditName),
        KEST_NUMBER("listable", 0, Listable),
        KEST_NUMBER("can run from ui", 0, CanRunFromUi),
        KEST_NUMBER("can delete from ui", 0, CanDeleteFromUi),
        KEST_NUMBER("can edit from ui", 0, CanEditFromUi),
        KEST_NUMBER("can run app same time", 0, CanRunAppSameTime),
        KEST_NUMBER("can run task same time", 1, CanRunTaskSameTime),
        KEST_NUMBER("simple edit form", 1, SimpleEditForm),
        KEST_TEXT("name", kHostile, kHostileStored, Name),
        KEST_TEXT("edit form", "KEST.QWN.Backup.Form", "KEST.QWN.Backup.Form", EditForm),
        KEST_TEXT("edit dialog", "KEST.QWN.Backup.Dialog", "KEST.QWN.Backup.Dialog", EditDialog),
        KEST_TEXT("app", "KEST.QWN.Backup", "KEST.QWN.Backup", App),
        KEST_TEXT("app name", "[backup]", "[backup]", AppName),
        KEST_TEXT("app args", "--job=7 --to=\"/volume1/a b\" \\", "--job=7 --to=\"/volume1/a b\" \\", AppArgs),
        KEST_TEXT("action", "tasks=run\nnow", "tasks=run now", Action),
        KEST_TEXT("week", "0110100", "0110100", Week),
        Field{"cmd", KESTEncodingBase64EncodeString(kCmd, static_cast<int>(std::strlen(kCmd))),
              [](KEST_SCHED_TASK *t) { return KESTSchedTaskSetCmd(t, kCmd); },
              [](const KEST_SCHED_TASK *t) {
                  // Cmd is stored Base64-encoded. When the read-back text equals kCmd, it is
                  // re-encoded so it can match stored; any other text is returned bracketed so the
                  // failure shows what came back.
                  const std::string c = text(KESTSchedTaskGetCmd, t);
                  return c == kCmd ? std::string(KESTEncodingBase64EncodeString(kCmd, static_cast<int>(c.size())))
                                   : "cmd read back as [" + c + "]";
              }},
        Field{"state", "disabled", [](KEST_SCHED_TASK *t) { return KESTSchedTaskSetState(t, 0); },
              [](const KEST_SCHED_TASK *t) {
                  // Maps the enabled flag to the store's words; SetState(0) must read back as
                  // "disabled".
                  int v = -1;
                  return KESTSchedTaskIsEnabled(&v, t) != 0 ? std::string("getter failed")
                         : v == 1                           ? "enabled"
                         : v == 0                           ? "disabled"
                                                            : "not a flag";
              }},
        Field{"type", "monthly", KESTSchedTaskSetTypeMonthly, type_of},
    };
}

#undef KEST_NUMBER
#undef KEST_TEXT

}  // namespace

class TaskFields : public kest::appliance::CronPeerTest {
protected:
    void prepare_sandbox() override {
        // Builds on the cron peer's sandbox and stops if that set-up failed fatally. It then adds
        // the store directories, the runner binary with mode 0755, and the kHead crontab.
        CronPeerTest::prepare_sandbox();
        if (HasFatalFailure()) return;
        sb().mkdir("/usr/kest");
        sb().mkdir("/usr/kest/etc");
        sb().mkdir("/usr/kest/bin");
        sb().write(KEST_SCHED_TASK_RUNNER, file_of(KESTSCHEDTASK_BIN), 0755);
        sb().write("/etc/crontab", kHead, 0644);
    }
};

TEST_F(TaskFields, EverySetterReachesTheStoreAndEveryGetterReadsItBack) {
    RunResult r = sb().call([] {
        TaskPtr t(KESTSchedTaskAlloc());
        REQUIRE(t);
        // Every setter must return 0 on the same fresh task; the schedule back end is then chosen
        // before the save.
        for (const Field &f : fields()) REQUIRE(f.set(t.get()) == 0);
        REQUIRE(KESTSchedTaskSetBackend(t.get(), KEST_SCHED_BACKEND_SCHEDULE) == 0);
        REQUIRE(KESTSchedTaskSave(t.get()) == 0);
        return static_cast<int>(t->id);
    });
    // The sandbox starts with no store, so the first save must get id 1.
    ASSERT_EQ(r.value, 1) << r.err;

    const std::string store = sb().read(KEST_SCHED_STORE_MASTER);
    // The save must leave the work copy equal to the master, owned by root, with mode 0644.
    EXPECT_EQ(sb().read(KEST_SCHED_STORE_WORK), store);
    EXPECT_EQ(sb().lstat(KEST_SCHED_STORE_WORK).st_uid, 0u);
    EXPECT_EQ(sb().lstat(KEST_SCHED_STORE_WORK).st_mode & 07777, 0644u);
    // Written raw, the name's newline and "[9]" would form a section header.
    EXPECT_EQ(store.find("\n[9]\n"), std::string::npos) << "a value became a section";
    // Section 1 of the master, key by key; each field's text must equal its stored value exactly.
    const auto stored = section_of(store, 1);
    EXPECT_EQ(at(stored, "id"), "1") << store;
    for (const Field &f : fields())
        EXPECT_EQ(at(stored, f.key), f.stored) << f.key;
    // Disabled: no cron line.
    EXPECT_EQ(sb().read("/etc/crontab"), kHead);

    // Another process: the store's reader and the getters.
    r = sb().call([] {
        // Reloads task 1 into a blank record in another process, so every printed value comes from
        // the store and not from the first child's memory.
        TaskPtr t = blank_task();
        REQUIRE(KESTSchedTaskLoad(1, t.get()) == 0);
        for (const Field &f : fields()) print_pair(f.key, f.get(t.get()));
        // Id and backend are not in fields(): the save sets the id, and SetBackend sets the
        // backend.
        print_pair("id", number(KESTSchedTaskGetId, t.get()));
        print_pair("backend", number(KESTSchedTaskGetBackend, t.get()));
        // The library's run takes only cmd to the shell.
        int status = -1;
        char comment[8] = "x";
        // The run must succeed with status DONE while the comment buffer has only 8 bytes.
        REQUIRE(KESTSchedTaskRun(t.get(), &status, comment, sizeof comment) == 0);
        REQUIRE(status == KEST_SCHED_RUN_DONE);
        return 0;
    });
    ASSERT_EQ(r.value, 0) << r.err;
    const auto read = pairs_of(r.out);
    // The getters' output must equal the stored text field by field, so setter, store and getter
    // all agree.
    for (const Field &f : fields()) EXPECT_EQ(at(read, f.key), f.stored) << f.key;
    EXPECT_EQ(at(read, "id"), "1");
    EXPECT_EQ(at(read, "backend"), std::to_string(KEST_SCHED_BACKEND_SCHEDULE));
    // /tmp/ran shows cmd ran. The absence of /tmp/pwned shows the name's shell text never did.
    EXPECT_EQ(sb().read("/tmp/ran"), "ran\n");
    EXPECT_FALSE(sb().exists("/tmp/pwned"));
}

// Each type is saved with start date June 1 at 09:30 and week "0100010", then read at 2030-06-01
// 10:00 UTC. Week "0100010" becomes day of week "1,5", and from Saturday the next such day is
// Monday, June 3. Monthly and yearly have passed today's 09:30, so they give July 1 and
// 2031-06-01. Once starts in 2031, so its next run is its start date; the other types start in
// 2029.
TEST_F(TaskFields, EachTypeSetterGivesItsCronLineAndNextRun) {
    // Read on Saturday 2030-06-01 at 10:00, after the 09:30 run time.
    struct Case {
        const char *type;
        int (*set)(KEST_SCHED_TASK *);
        unsigned long startYear;
        const char *days;  // day of month, month, day of week
        const char *next;
    } cases[] = {
        {"once", KESTSchedTaskSetTypeOnce, 2031, "1\t6\t*", "2031-06-01 09:30"},
        {"daily", KESTSchedTaskSetTypeDaily, 2029, "*\t*\t*", "2030-06-02 09:30"},
        {"weekly", KESTSchedTaskSetTypeWeekly, 2029, "*\t*\t1,5", "2030-06-03 09:30"},
        {"monthly", KESTSchedTaskSetTypeMonthly, 2029, "1\t*\t*", "2030-07-01 09:30"},
        {"yearly", KESTSchedTaskSetTypeYearly, 2029, "1\t6\t*", "2031-06-01 09:30"},
    };
    for (const Case &c : cases) {
        RunResult r = sb().call([&c] {
            TaskPtr t(KESTSchedTaskAlloc());
            REQUIRE(t);
            // From another type, so a setter that left the type shows.
            REQUIRE((c.set == KESTSchedTaskSetTypeDaily ? KESTSchedTaskSetTypeOnce : KESTSchedTaskSetTypeDaily)(
                        t.get()) == 0);
            // The daily case first sets once; every other case first sets daily.
            REQUIRE(c.set(t.get()) == 0);
            REQUIRE(KESTSchedTaskSetStartYear(t.get(), c.startYear) == 0);
            REQUIRE(KESTSchedTaskSetStartMonth(t.get(), 6) == 0);
            REQUIRE(KESTSchedTaskSetStartDay(t.get(), 1) == 0);
            REQUIRE(KESTSchedTaskSetRunHour(t.get(), 9) == 0);
            REQUIRE(KESTSchedTaskSetRunMin(t.get(), 30) == 0);
            REQUIRE(KESTSchedTaskSetWeek(t.get(), "0100010") == 0);
            REQUIRE(KESTSchedTaskSetCmd(t.get(), "/bin/true") == 0);
            REQUIRE(KESTSchedTaskSave(t.get()) == 0);
            return static_cast<int>(t->id);
        });
        ASSERT_GT(r.value, 0) << c.type << r.err;
        const long id = r.value;
        // The work copy must name the type with the setter's word.
        EXPECT_EQ(at(section_of(sb().read(KEST_SCHED_STORE_WORK), id), "type"), c.type);

        r = sb().call([id] {
            // Fixes the zone and the clock so the next trigger time is the same on every run.
            use_zone("UTC");
            clock_at(2030, 6, 1, 10, 0);
            TaskPtr t = blank_task();
            REQUIRE(KESTSchedTaskLoad(id, t.get()) == 0);
            print_pair("type", type_of(t.get()));
            print_pair("next", text(KESTSchedTaskGetNextTriggerTime, t.get()));
            // An 11-byte buffer holds 10 characters and the NUL, so the getter must cut
            // "2031-06-01 09:30" down to "2031-06-01", which is compared with the first 10
            // characters of next.
            char day[11];
            REQUIRE(KESTSchedTaskGetNextTriggerTime(day, sizeof day, t.get()) == 0);
            print_pair("day", day);
            // A listing computes it too.
            KEST_SCHED_TASK *list = nullptr;
            // A filter returning 1 keeps every task. The listed copy must compute the same next
            // time as the loaded one.
            REQUIRE(KESTSchedTaskListGet(&list, [](KEST_SCHED_TASK *) { return 1; }) > 0);
            for (const KEST_SCHED_TASK *l = list; l; l = l->next)
                if (l->id == id) print_pair("listed", text(KESTSchedTaskGetNextTriggerTime, l));
            KESTSchedTaskListFree(&list);
            return 0;
        });
        ASSERT_EQ(r.value, 0) << c.type << r.err;
        const auto read = pairs_of(r.out);
        EXPECT_EQ(at(read, "type"), c.type);
        EXPECT_EQ(at(read, "next"), c.next) << c.type;
        EXPECT_EQ(at(read, "day"), std::string(c.next, 10)) << c.type;
        EXPECT_EQ(at(read, "listed"), c.next) << c.type;
    }
    // The sandbox persists across the loop, so the tasks hold ids 1 to 5 in case order. Each adds
    // "30\t9\t" (minute 30, hour 9), its day fields and the runner line, after an untouched kHead.
    std::string want = kHead;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        want += std::string("30\t9\t") + cases[i].days + kRunLine + std::to_string(i + 1) + "\n";
    EXPECT_EQ(sb().read("/etc/crontab"), want);
    // The cron peer's output must show the table loaded without complaint, which means every line
    // is valid cron syntax.
    const auto lines = cron_reads();
    EXPECT_TRUE(loaded(lines)) << ::testing::PrintToString(lines);
    EXPECT_FALSE(complains(lines)) << ::testing::PrintToString(lines);
}

namespace {

// A zero-filled record with static storage, passed wherever a task is needed. Each refusal then
// comes only from its one null or bad argument.
KEST_SCHED_TASK g_task;

// One refused call: the operation's source name, the condition its log
// line names and the call.
struct Refusal {
    // Together with cond, forms the exact log line expected: "src:N Invaild Argument (cond)=[0]".
    const char *src;
    const char *cond;
    int (*call)();
};

// One refusal per setter: the setter given a null task.
#define KEST_SETTER(Name, src, value) \
    Refusal { "sched_task_set_" src, "((void *)0) != pTask", [] { return KESTSchedTaskSet##Name(nullptr, value); } }
#define KEST_TYPE_SETTER(Name, src) \
    Refusal { "sched_task_set_type_" src, "((void *)0) != pTask", [] { return KESTSchedTaskSetType##Name(nullptr); } }
// Two refusals per getter: a null out pointer with a valid task, then a valid out pointer with a
// null task. T matches the getter's value type.
#define KEST_GETTER(Fn, src, T)                                                              \
    Refusal{src, "((void *)0) != pVal", [] { return Fn(nullptr, &g_task); }},                \
        Refusal {                                                                            \
        src, "NULL != pTask", [] {                                                           \
            T v{};                                                                           \
            return Fn(&v, nullptr);                                                          \
        }                                                                                    \
    }
// Six refusals per text field: the setter with null text, the setter with a null task, then the
// four text-getter refusals. It can use KEST_TEXT_GETTER before that macro is defined, because
// macros expand only where they are used.
#define KEST_TEXT_PAIR(Name, src)                                                                                  \
    Refusal{"sched_task_set_" src, "((void *)0) != szVal", [] { return KESTSchedTaskSet##Name(&g_task, nullptr); }}, \
        Refusal{"sched_task_set_" src, "NULL != pTask", [] { return KESTSchedTaskSet##Name(nullptr, "x"); }},       \
        KEST_TEXT_GETTER(KESTSchedTaskGet##Name, "sched_task_get_" src)
// Four refusals per text getter: a null buffer, sizes 0 and -1, and a null task.
#define KEST_TEXT_GETTER(Fn, src)                                                          \
    Refusal{src, "((void *)0) != szBuf", [] { return Fn(nullptr, 8, &g_task); }},          \
        Refusal{src, "0 < cbBuf",                                                          \
                [] {                                                                       \
                    char b[8];                                                             \
                    return Fn(b, 0, &g_task);                                              \
                }},                                                                        \
        Refusal{src, "0 < cbBuf",                                                          \
                [] {                                                                       \
                    char b[8];                                                             \
                    return Fn(b, -1, &g_task);                                             \
                }},                                                                        \
        Refusal {                                                                          \
        src, "NULL != pTask", [] {                                                         \
            char b[8];                                                                     \
            return Fn(b, 8, nullptr);                                                      \
        }                                                                                  \
    }

// The log lines are compared as a sequence, so this order is the order they must appear in.
const Refusal kRefusals[] = {
    KEST_SETTER(Backend, "backend", -2),
    KEST_SETTER(Id, "id", 1),
    KEST_SETTER(Owner, "owner", 1),
    KEST_SETTER(StartYear, "start_year", 2030),
    KEST_SETTER(StartMonth, "start_month", 1),
    KEST_SETTER(StartDay, "start_day", 1),
    KEST_SETTER(RunHour, "run_hour", 1),
    KEST_SETTER(RunMin, "run_min", 1),
    KEST_SETTER(RepeatHour, "repeat_hour", 1),
    KEST_SETTER(LastWorkHour, "last_work_hour", 1),
    KEST_SETTER(State, "state", 1),
    KEST_SETTER(Listable, "listable", 1),
    KEST_SETTER(CanEditName, "can_edit_name", 1),
    KEST_SETTER(CanEditOwner, "can_edit_owner", 1),
    KEST_SETTER(SimpleEditForm, "simple_edit_form", 1),
    KEST_SETTER(CanRunAppSameTime, "can_run_app_same_time", 1),
    KEST_SETTER(CanRunTaskSameTime, "can_run_task_same_time", 1),
    KEST_SETTER(CanRunFromUi, "can_run_from_ui", 1),
    KEST_SETTER(CanDeleteFromUi, "can_delete_from_ui", 1),
    KEST_SETTER(CanEditFromUi, "can_edit_from_ui", 1),
    KEST_TYPE_SETTER(Once, "once"),
    KEST_TYPE_SETTER(Daily, "daily"),
    KEST_TYPE_SETTER(Weekly, "weekly"),
    KEST_TYPE_SETTER(Monthly, "monthly"),
    KEST_TYPE_SETTER(Yearly, "yearly"),
    KEST_GETTER(KESTSchedTaskGetBackend, "sched_task_get_backend", int),
    KEST_GETTER(KESTSchedTaskGetId, "sched_task_get_id", long),
    KEST_GETTER(KESTSchedTaskIsNew, "sched_task_is_new", int),
    KEST_GETTER(KESTSchedTaskGetOwner, "sched_task_get_owner", unsigned long),
    KEST_GETTER(KESTSchedTaskGetStartYear, "sched_task_get_start_year", unsigned long),
    KEST_GETTER(KESTSchedTaskGetStartMonth, "sched_task_get_start_month", unsigned long),
    KEST_GETTER(KESTSchedTaskGetStartDay, "sched_task_get_start_day", unsigned long),
    KEST_GETTER(KESTSchedTaskGetRunHour, "sched_task_get_run_hour", unsigned long),
    KEST_GETTER(KESTSchedTaskGetRunMin, "sched_task_get_run_min", unsigned long),
    KEST_GETTER(KESTSchedTaskGetRepeatHour, "sched_task_get_repeat_hour", unsigned long),
    KEST_GETTER(KESTSchedTaskGetLastWorkHour, "sched_task_get_last_work_hour", unsigned long),
    KEST_GETTER(KESTSchedTaskIsEnabled, "sched_task_is_enabled", int),
    KEST_GETTER(KESTSchedTaskIsOnce, "sched_task_is_once", int),
    KEST_GETTER(KESTSchedTaskIsDaily, "sched_task_is_daily", int),
    KEST_GETTER(KESTSchedTaskIsWeekly, "sched_task_is_weekly", int),
    KEST_GETTER(KESTSchedTaskIsMonthly, "sched_task_is_monthly", int),
    KEST_GETTER(KESTSchedTaskIsYearly, "sched_task_is_yearly", int),
    KEST_GETTER(KESTSchedTaskGetListable, "sched_task_get_listable", int),
    KEST_GETTER(KESTSchedTaskGetCanEditName, "sched_task_get_can_edit_name", int),
    KEST_GETTER(KESTSchedTaskGetCanEditOwner, "sched_task_get_can_edit_owner", int),
    KEST_GETTER(KESTSchedTaskGetSimpleEditForm, "sched_task_get_simple_edit_form", int),
    KEST_GETTER(KESTSchedTaskGetCanRunAppSameTime, "sched_task_get_can_run_app_same_time", int),
    KEST_GETTER(KESTSchedTaskGetCanRunTaskSameTime, "sched_task_get_can_run_task_same_time", int),
    KEST_GETTER(KESTSchedTaskGetCanRunFromUi, "sched_task_get_can_run_from_ui", int),
    KEST_GETTER(KESTSchedTaskGetCanDeleteFromUi, "sched_task_get_can_delete_from_ui", int),
    KEST_GETTER(KESTSchedTaskGetCanEditFromUi, "sched_task_get_can_edit_from_ui", int),
    KEST_TEXT_PAIR(Name, "name"),
    KEST_TEXT_PAIR(EditDialog, "edit_dialog"),
    KEST_TEXT_PAIR(EditForm, "edit_form"),
    KEST_TEXT_PAIR(App, "app"),
    KEST_TEXT_PAIR(AppName, "app_name"),
    KEST_TEXT_PAIR(AppArgs, "app_args"),
    KEST_TEXT_PAIR(Week, "week"),
    KEST_TEXT_PAIR(Cmd, "cmd"),
    KEST_TEXT_PAIR(Action, "action"),
    KEST_TEXT_GETTER(KESTSchedTaskGetNextTriggerTime, "sched_task_get_next_trigger_time"),
};

#undef KEST_SETTER
#undef KEST_TYPE_SETTER
#undef KEST_GETTER
#undef KEST_TEXT_PAIR
#undef KEST_TEXT_GETTER

}  // namespace

TEST_F(TaskFields, NullArgumentsAreRefusedWithTheConditionTheyBroke) {
    // Counts the log lines already present, so only this test's refusals are compared.
    std::size_t seen = sb().log_texts().size();
    RunResult r = sb().call([] {
        for (const Refusal &f : kRefusals) {
            // Clears the error code before each call so the check sees the code that call set, not
            // one left by an earlier call.
            KLIBCErrorSet(0);
            REQUIRE(f.call() == -1);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        }
        return 0;
    });
    ASSERT_EQ(r.value, 0) << r.err;
    std::vector<std::string> want;
    // Exactly one log line per refusal, in table order, and nothing else since seen.
    for (const Refusal &f : kRefusals)
        want.push_back(std::string(f.src) + ":N Invaild Argument (" + f.cond + ")=[0]\n");
    EXPECT_EQ(kest::appliance::log_texts_since(sb(), seen), want);
}

namespace {

// A text field and its room.
struct Room {
    const char *key;
    // The buffer size the field keeps, counting the NUL: the field holds room - 1 characters, e.g.
    // 4095 for name.
    std::size_t room;
    int (*set)(KEST_SCHED_TASK *, const char *);
    int (*get)(char *, int, const KEST_SCHED_TASK *);
};
const Room kRooms[] = {
    {"name", 4096, KESTSchedTaskSetName, KESTSchedTaskGetName},
    {"edit dialog", 1024, KESTSchedTaskSetEditDialog, KESTSchedTaskGetEditDialog},
    {"edit form", 1024, KESTSchedTaskSetEditForm, KESTSchedTaskGetEditForm},
    {"app", 1024, KESTSchedTaskSetApp, KESTSchedTaskGetApp},
    {"app name", 1024, KESTSchedTaskSetAppName, KESTSchedTaskGetAppName},
    {"app args", 4096, KESTSchedTaskSetAppArgs, KESTSchedTaskGetAppArgs},
    {"action", 1024, KESTSchedTaskSetAction, KESTSchedTaskGetAction},
    {"week", 8, KESTSchedTaskSetWeek, KESTSchedTaskGetWeek},
    {"cmd", 16384, KESTSchedTaskSetCmd, KESTSchedTaskGetCmd},
};

// room + 100 characters, each field its own.
std::string overlong(const Room &r) {
    // For rooms above 8, the text cycles through the alphabet from an offset of 3 per key
    // character: "name" has 4 characters, so offset 12, and it reads "mnop...". Week's text stays
    // all '1'.
    std::string s(r.room + 100, '1');
    if (r.room > 8)
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i + 3 * std::strlen(r.key)) % 26);
    return s;
}

}  // namespace

TEST_F(TaskFields, OverlongTextsAreCutToTheirRoomAndComeBackWhole) {
    RunResult r = sb().call([] {
        TaskPtr t(KESTSchedTaskAlloc());
        REQUIRE(t);
        for (const Room &f : kRooms) {
            const std::string in = overlong(f);
            REQUIRE(f.set(t.get(), in.c_str()) == 0);
            // out is filled with '#' and is 100 bytes longer than the room, so c_str stops at the
            // NUL the getter wrote. Without that NUL, '#' would leak into the comparison.
            std::string out(f.room + 100, '#');
            REQUIRE(f.get(out.data(), static_cast<int>(out.size()), t.get()) == 0);
            REQUIRE(std::string(out.c_str()) == in.substr(0, f.room - 1));
            char four[4];
            // A 4-byte buffer must still succeed and give the first 3 characters: a short buffer
            // cuts the text rather than failing.
            REQUIRE(f.get(four, sizeof four, t.get()) == 0);
            REQUIRE(std::string(four) == in.substr(0, 3));
        }
        REQUIRE(KESTSchedTaskSave(t.get()) == 0);
        return static_cast<int>(t->id);
    });
    ASSERT_EQ(r.value, 1) << r.err;
    const auto stored = section_of(sb().read(KEST_SCHED_STORE_WORK), 1);
    for (const Room &f : kRooms) {
        // cmd is stored as Base64, so its text cannot be compared directly; only its length is
        // checked.
        if (std::strcmp(f.key, "cmd") == 0) continue;
        EXPECT_EQ(at(stored, f.key), overlong(f).substr(0, f.room - 1)) << f.key;
    }
    // 16383 kept characters make (16383 + 2) / 3 = 5461 Base64 groups, and 5461 × 4 = 21844
    // characters.
    EXPECT_EQ(at(stored, "cmd").size(), (16383u + 2) / 3 * 4);  // Base64 of the cut command

    r = sb().call([] {
        // A second process loads task 1 and must get back each cut text unchanged, including the
        // decoded cmd.
        TaskPtr t = blank_task();
        REQUIRE(KESTSchedTaskLoad(1, t.get()) == 0);
        for (const Room &f : kRooms) print_pair(f.key, text(f.get, t.get()));
        return 0;
    });
    ASSERT_EQ(r.value, 0) << r.err;
    const auto read = pairs_of(r.out);
    for (const Room &f : kRooms) EXPECT_EQ(at(read, f.key), overlong(f).substr(0, f.room - 1)) << f.key;
}
