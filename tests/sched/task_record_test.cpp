// The task record: accessors, enumerations and the text form of the store.
#include <cstring>
#include <string>

#include "kestcoreptr.hpp"
#include "sched_fixture.hpp"

using namespace kest::sched;
using namespace kest::sched::testing;

class TaskRecord : public SchedTest {};

// Every flag and state writer stores 1 only for exactly 1. State 2 stores DISABLED, and listable 5
// stores 0. The readers likewise report 1 only for a stored 1.
TEST_F(TaskRecord, FlagsAndStateStoreOneOnlyForExactlyOne) {
    TaskPtr t = blank_task();
    EXPECT_EQ(KESTSchedTaskSetState(t.get(), 2), 0);
    EXPECT_EQ(t->state, KEST_SCHED_STATE_DISABLED);
    EXPECT_EQ(KESTSchedTaskSetState(t.get(), 1), 0);
    EXPECT_EQ(t->state, KEST_SCHED_STATE_ENABLED);
    EXPECT_EQ(KESTSchedTaskSetListable(t.get(), 5), 0);
    EXPECT_EQ(t->listable, 0);
    t->canRunFromUi = 7;  // readers test == 1
    int v = -1;
    EXPECT_EQ(KESTSchedTaskGetCanRunFromUi(&v, t.get()), 0);
    EXPECT_EQ(v, 0);
    // Setting the type to yearly makes IsYearly report 1 and IsWeekly report 0.
    EXPECT_EQ(KESTSchedTaskSetTypeYearly(t.get()), 0);
    EXPECT_EQ(KESTSchedTaskIsYearly(&v, t.get()), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(KESTSchedTaskIsWeekly(&v, t.get()), 0);
    EXPECT_EQ(v, 0);
}

TEST_F(TaskRecord, TextsAreCutToTheirRoom) {
    TaskPtr t = blank_task();
    // The eight-character week text is stored as its first seven characters, "1010101".
    EXPECT_EQ(KESTSchedTaskSetWeek(t.get(), "10101011"), 0);
    EXPECT_STREQ(t->week, "1010101");
    EXPECT_EQ(KESTSchedTaskSetName(t.get(), "nightly backup"), 0);
    char buf[4];
    // A 4-byte buffer takes three characters plus the terminator, so "nightly backup" reads back
    // as "nig". A size of 0 fails with KLIB_ERR_INVALID_ARG.
    EXPECT_EQ(KESTSchedTaskGetName(buf, sizeof buf, t.get()), 0);
    EXPECT_STREQ(buf, "nig");
    EXPECT_EQ(KESTSchedTaskGetName(buf, 0, t.get()), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    const std::string huge(20000, 'x');
    // A 20000-character command is accepted and cut to fill the cmd field, leaving room for the
    // terminator.
    EXPECT_EQ(KESTSchedTaskSetCmd(t.get(), huge.c_str()), 0);
    EXPECT_EQ(std::strlen(t->cmd), sizeof t->cmd - 1);
}

TEST_F(TaskRecord, NumbersAreThirtyTwoBitsBehindLongAccessors) {
    TaskPtr t = blank_task();
    // The owner 4294967295 and the id -1 both come back unchanged through the long accessors. With
    // the id at -1, IsNew reports 1.
    EXPECT_EQ(KESTSchedTaskSetOwner(t.get(), 4294967295UL), 0);
    unsigned long owner = 0;
    EXPECT_EQ(KESTSchedTaskGetOwner(&owner, t.get()), 0);
    EXPECT_EQ(owner, 4294967295UL);
    long id = 0;
    EXPECT_EQ(KESTSchedTaskSetId(t.get(), -1), 0);
    EXPECT_EQ(KESTSchedTaskGetId(&id, t.get()), 0);
    EXPECT_EQ(id, -1);
    int isNew = 0;
    EXPECT_EQ(KESTSchedTaskIsNew(&isNew, t.get()), 0);
    EXPECT_EQ(isNew, 1);
}

TEST_F(TaskRecord, NullArgumentsFailWithInvalidArgument) {
    TaskPtr t = blank_task();
    long id;
    char buf[8];
    // Each null target or null task returns -1. Only the last call's error is checked:
    // TaskFree(nullptr) leaves KLIB_ERR_INVALID_ARG.
    EXPECT_EQ(KESTSchedTaskSetId(nullptr, 1), -1);
    EXPECT_EQ(KESTSchedTaskGetId(nullptr, t.get()), -1);
    EXPECT_EQ(KESTSchedTaskGetId(&id, nullptr), -1);
    EXPECT_EQ(KESTSchedTaskSetName(t.get(), nullptr), -1);
    EXPECT_EQ(KESTSchedTaskGetCmd(nullptr, 8, t.get()), -1);
    EXPECT_EQ(KESTSchedTaskGetCmd(buf, 8, nullptr), -1);
    EXPECT_EQ(KESTSchedTaskFree(nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

TEST_F(TaskRecord, EnumerationsMatchNamesByteForByte) {
    // Name lookups are case sensitive: "daily" is found and "Daily" fails with KLIB_ERR_NOT_FOUND.
    // State 2 has the name "NotExisted", type 5 has no name and yields nullptr, and a null list
    // fails with KLIB_ERR_INVALID_ARG.
    EXPECT_EQ(KESTSchedEnumValueGet(KESTSchedTypeList, "daily"), KEST_SCHED_TYPE_DAILY);
    EXPECT_EQ(KESTSchedEnumValueGet(KESTSchedTypeList, "Daily"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);
    EXPECT_STREQ(KESTSchedEnumNameGet(KESTSchedStateList, 2), "NotExisted");
    EXPECT_EQ(KESTSchedEnumNameGet(KESTSchedTypeList, 5), nullptr);
    EXPECT_EQ(KESTSchedEnumValueGet(nullptr, "daily"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

namespace {
using kest::HashPtr;
// Builds a HashPtr-owned hash from key and value pairs. KLIBCSzHashSetValue takes the hash by
// address, so h is passed as &h.
HashPtr hash_of(std::initializer_list<std::pair<const char *, const char *>> pairs) {
    KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
    for (const auto &[k, v] : pairs) KLIBCSzHashSetValue(&h, k, v);
    return HashPtr(h);
}
// Maps a missing key to "(absent)", so EXPECT_STREQ can also check keys that must not be written.
const char *value(const HashPtr &h, const char *key) {
    const char *v = KLIBCSzHashGetValue(h.get(), key);
    return v ? v : "(absent)";
}
}  // namespace

TEST_F(TaskRecord, TextFormRoundTripsCommandsAndFlattensLineFeeds) {
    TaskPtr t = blank_task();
    t->id = 12;
    t->owner = 1026;
    KESTSchedTaskSetName(t.get(), "two\nlines");
    KESTSchedTaskSetCmd(t.get(), "echo \"a $HOME\"\nrm -f '/tmp/x'");
    KESTSchedTaskSetTypeWeekly(t.get());
    HashPtr h(KLIBCSzHashAlloc(1024));
    // ToHash takes the hash by address, so ownership is handed over as a raw pointer for the call
    // and taken back afterwards.
    KLIB_SZ_HASH *raw = h.release();
    ASSERT_EQ(KESTSchedTaskToHash(&raw, t.get()), 0);
    h.reset(raw);
    EXPECT_STREQ(value(h, "id"), "12");
    EXPECT_STREQ(value(h, "owner"), "1026");
    // ToHash writes the numbers in decimal, the type and state as names, and the name with its
    // line feed turned into a space. It writes cmd as Base64 of the whole command, so quotes, '$'
    // and the line feed survive, and it writes no backend or next trigger time.
    EXPECT_STREQ(value(h, "name"), "two lines");
    EXPECT_STREQ(value(h, "type"), "weekly");
    EXPECT_STREQ(value(h, "state"), "enabled");
    EXPECT_STREQ(value(h, "cmd"), KESTEncodingBase64EncodeString(t->cmd, static_cast<int>(std::strlen(t->cmd))));
    EXPECT_STREQ(value(h, "backend"), "(absent)");
    EXPECT_STREQ(value(h, "next trigger time"), "(absent)");

    TaskPtr back = blank_task();
    // Reading the hash back restores the command byte for byte. The name keeps the space because
    // the line feed was lost on the way out.
    ASSERT_EQ(KESTSchedTaskFromHash(back.get(), h.get()), 0);
    EXPECT_STREQ(back->cmd, t->cmd);
    EXPECT_STREQ(back->name, "two lines");
    EXPECT_EQ(back->type, KEST_SCHED_TYPE_WEEKLY);
    EXPECT_EQ(back->owner, 1026u);
}

TEST_F(TaskRecord, LongCommandsComeBackWhole) {
    // Their encoding is longer than the field that held it on the way.
    TaskPtr t = blank_task();
    // The command is 16383 bytes with a line feed at 0, 97, 194 and so on. In Base64 that is
    // ceil(16383 / 3) × 4 = 21844 characters.
    std::string cmd(16383, 'c');
    for (std::size_t i = 0; i < cmd.size(); i += 97) cmd[i] = '\n';
    KESTSchedTaskSetCmd(t.get(), cmd.c_str());
    KLIB_SZ_HASH *raw = KLIBCSzHashAlloc(1024);
    ASSERT_EQ(KESTSchedTaskToHash(&raw, t.get()), 0);
    HashPtr h(raw);
    TaskPtr back = blank_task();
    ASSERT_EQ(KESTSchedTaskFromHash(back.get(), h.get()), 0);
    EXPECT_EQ(std::string(back->cmd), cmd);
}

TEST_F(TaskRecord, StatesAndTypesWithoutANameAreNotWritten) {
    // Each pair has a state or type that ToHash refuses: state 2, 7 or -1 with type 1, or type 9
    // with state 1. Each fails with KLIB_ERR_NOT_FOUND, and the error is cleared first so the code
    // can only come from this call.
    for (auto [state, type] : {std::pair{2, 1}, std::pair{7, 1}, std::pair{1, 9}, std::pair{-1, 1}}) {
        TaskPtr t = blank_task();
        t->state = state;
        t->type = type;
        KLIB_SZ_HASH *raw = KLIBCSzHashAlloc(1024);
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTSchedTaskToHash(&raw, t.get()), -1) << state << " " << type;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);
        KLIBCSzHashFree(raw);
    }
}

TEST_F(TaskRecord, SectionsReadAsTheCatalogueSays) {
    const char *cmd = "ZWNobyBoaQ==";  // "echo hi"
    struct Case {
        const char *what;
        HashPtr hash;
        int result;
        const char *week;
        int state;
    };
    // The cases share one set of keys and differ in the one they change. A missing cmd or name, an
    // hour with trailing text, or a cmd that is not Base64 makes FromHash return -1.
    Case cases[] = {
        {"complete", hash_of({{"id", "3"}, {"run hour", "1"}, {"run min", "2"}, {"name", "n"}, {"app", ""},
                              {"app name", ""}, {"action", ""}, {"cmd", cmd}, {"state", "disabled"},
                              {"type", "daily"}}),
         0, "1111111", 0},
        {"no week: every day", hash_of({{"id", "3"}, {"run hour", "1"}, {"run min", "2"}, {"name", "n"}, {"app", ""},
                                        {"app name", ""}, {"action", ""}, {"cmd", cmd}, {"state", "enabled"},
                                        {"type", "daily"}}),
         0, "1111111", 1},
        {"unknown state kept", hash_of({{"id", "3"}, {"run hour", "1"}, {"run min", "2"}, {"name", "n"}, {"app", ""},
                                        {"app name", ""}, {"action", ""}, {"cmd", cmd}, {"state", "paused"},
                                        {"type", "daily"}, {"week", "0100000"}}),
         0, "0100000", 2},
        {"no cmd", hash_of({{"id", "3"}, {"run hour", "1"}, {"run min", "2"}, {"name", "n"}, {"app", ""},
                            {"app name", ""}, {"action", ""}, {"state", "enabled"}, {"type", "daily"}}),
         -1, nullptr, 0},
        {"no name", hash_of({{"id", "3"}, {"run hour", "1"}, {"run min", "2"}, {"app", ""}, {"app name", ""},
                             {"action", ""}, {"cmd", cmd}, {"state", "enabled"}, {"type", "daily"}}),
         -1, nullptr, 0},
        {"hour with trailing text", hash_of({{"id", "3"}, {"run hour", "1x"}, {"run min", "2"}, {"name", "n"},
                                             {"app", ""}, {"app name", ""}, {"action", ""}, {"cmd", cmd},
                                             {"state", "enabled"}, {"type", "daily"}}),
         -1, nullptr, 0},
        {"cmd not Base64", hash_of({{"id", "3"}, {"run hour", "1"}, {"run min", "2"}, {"name", "n"}, {"app", ""},
                                    {"app name", ""}, {"action", ""}, {"cmd", "echo hi"}, {"state", "enabled"},
                                    {"type", "daily"}}),
         -1, nullptr, 0},
    };
    for (Case &c : cases) {
        // The task is zeroed so that only the hash sets its fields. state is preset to 2 to show
        // that an unknown state text such as "paused" leaves the field untouched.
        TaskPtr t(static_cast<KEST_SCHED_TASK *>(kest::core::mem_calloc(1, sizeof(KEST_SCHED_TASK))));
        t->state = 2;
        EXPECT_EQ(KESTSchedTaskFromHash(t.get(), c.hash.get()), c.result) << c.what;
        if (c.result != 0) continue;
        // A missing week reads as "1111111". "disabled" stores 0 and "enabled" stores 1. On
        // success, startYear 2012 and the editDialog text are set whatever the hash holds.
        EXPECT_STREQ(t->week, c.week) << c.what;
        EXPECT_EQ(t->state, c.state) << c.what;
        EXPECT_STREQ(t->cmd, "echo hi") << c.what;
        EXPECT_EQ(t->startYear, 2012u) << c.what;
        EXPECT_STREQ(t->editDialog, "KEST.QWN.TaskScheduler.EditDialog") << c.what;
    }
}

TEST_F(TaskRecord, UnsignedTextSaturatesAsThirtyTwoBitsDid) {
    const Param &owner = kParamTable[KEST_SCHED_PARAM_OWNER];
    TaskPtr t = blank_task();
    struct {
        const char *text;
        uint32_t want;
    } cases[] = {{"0", 0}, {"4294967295", 4294967295u}, {"4294967296", 4294967295u}, {"-1", 4294967295u},
                 {"-5", 4294967291u}, {"99999999999999999999", 4294967295u}};
    for (const auto &c : cases) {
        EXPECT_EQ(param_from_text(owner, t.get(), c.text), 0) << c.text;
        EXPECT_EQ(t->owner, c.want) << c.text;
    }
    const Param &id = kParamTable[KEST_SCHED_PARAM_ID];
    EXPECT_EQ(param_from_text(id, t.get(), "abc"), 0);  // no check: 0
    EXPECT_EQ(t->id, 0);
    // The id clamps on the signed side: "3000000000" is above 2147483647, so it stores INT32_MAX.
    EXPECT_EQ(param_from_text(id, t.get(), "3000000000"), 0);
    EXPECT_EQ(t->id, INT32_MAX);
}
