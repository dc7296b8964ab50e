// Every failure of a public operation leaves a code of its own: a caller
// reads the error state after a failure and must never find there what an
// earlier call left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "kestcore.h"
#include "owners.hpp"
#include "testsupport.hpp"

namespace {

using kest::testing::HashOwner;
using kest::testing::ListOwner;
using kest::testing::TempDir;
using kest::testing::write_file;

// No code of the table: whatever a failure sets differs from it.
constexpr int kStale = 0x7F00;

// Gives each case its own temp directory, a path inside it that nothing creates, and a file with
// an overlong section header. Members initialise in declaration order, so dir_ must stay first,
// because absent_ and long_header_ are built from it.
class FailureCodes : public kest::core::test::CoreTest {
public:
    TempDir dir_;
    std::string absent_ = dir_ / "absent.conf";
    std::string long_header_ = dir_ / "long.conf";

    // CoreTest::SetUp must still run so that the error state starts cleared.
    void SetUp() override {
        CoreTest::SetUp();
        // long.conf holds a short section [a] with k=v, then a header of 1100 'x' bytes and
        // another k=v. It has no section b, which two cases ask for.
        write_file(long_header_, "[a]\nk=v\n[" + std::string(1100, 'x') + "]\nk=v\n");
    }
};

// call is the label that SCOPED_TRACE prints. failed gets the fixture so its lambda can reach the
// paths above.
struct Case {
    const char *call;
    // Runs the call on a failure path; true when it answered failure.
    std::function<bool(FailureCodes &)> failed;
};

TEST_F(FailureCodes, EveryFailureSetsACode) {
    // Each entry drives one public operation down one failure path and reports whether it answered
    // failure: -1 for the calls returning int, nullptr for those returning pointers.
    const std::vector<Case> cases = {
        {"KLIBCFileRemoveKey on a missing file",
         [](FailureCodes &t) { return KLIBCFileRemoveKey(t.absent_.c_str(), "k") == -1; }},
        {"KLIBCFileEnumSection with a header of 1100 bytes",
         [](FailureCodes &t) {
             ListOwner list;
             // The call fills list.l through its address.
             return KLIBCFileEnumSection(t.long_header_.c_str(), &list.l) == -1;
         }},
        {"KLIBCFileGetKeyValue on a missing file",
         [](FailureCodes &t) {
             char buf[16];
             return KLIBCFileGetKeyValue(t.absent_.c_str(), "k", buf, sizeof buf, 0) == -1;
         }},
        {"KLIBCFileGetKeyValue into a buffer too small",
         [](FailureCodes &t) {
             const std::string path = t.dir_ / "value.conf";
             write_file(path, "k=value\n");
             char buf[2];
             // Two bytes cannot hold "value", five characters plus its terminator, so the key is
             // found but the read must answer -1.
             return KLIBCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, 0) == -1;
         }},
        {"KLIBCFileGetLine on a directory",
         [](FailureCodes &t) {
             char buf[16];
             // The path is the fixture's directory itself, so the line read meets a directory
             // instead of a regular file.
             return KLIBCFileGetLine(t.dir_.path().c_str(), "k", buf, sizeof buf, 0) == -1;
         }},
        {"KLIBCFileReadLines on a missing file",
         [](FailureCodes &t) {
             ListOwner list;
             return KLIBCFileReadLines(t.absent_.c_str(), &list.l) == -1;
         }},
        {"KLIBCFileGetSection on a missing file",
         [](FailureCodes &t) {
             HashOwner hash;
             return KLIBCFileGetSection(t.absent_.c_str(), "a", &hash.h) == -1;
         }},
        {"KLIBCFileGetSectionValue of an absent section",
         [](FailureCodes &t) {
             char buf[16];
             // The file exists but has no section b, so the failure comes from the missing
             // section, not from a missing file.
             return KLIBCFileGetSectionValue(t.long_header_.c_str(), "b", "k", buf, sizeof buf) == -1;
         }},
        {"KLIBCFileSetKeyValue on a directory",
         [](FailureCodes &t) { return KLIBCFileSetKeyValue(t.dir_.path().c_str(), "k", "v", nullptr) == -1; }},
        {"KLIBCFileSetLine on a directory",
         [](FailureCodes &t) { return KLIBCFileSetLine(t.dir_.path().c_str(), "k", "k=v", 0) == -1; }},
        {"KLIBCFileAddLine in a missing directory",
         [](FailureCodes &t) { return KLIBCFileAddLine((t.absent_ + "/x").c_str(), nullptr, "k=v", 0) == -1; }},
        {"KLIBCFileSetSectionValue of an absent section",
         [](FailureCodes &t) {
             // The write side of the same lookup: setting a value in the absent section b of
             // long.conf.
             return KLIBCFileSetSectionValue(t.long_header_.c_str(), "b", "k", "v", nullptr) == -1;
         }},
        {"KLIBCFileRemoveSection on a missing file",
         [](FailureCodes &t) { return KLIBCFileRemoveSection(t.absent_.c_str(), "a") == -1; }},
        {"KLIBCFileEnumDir on a missing directory",
         [](FailureCodes &t) {
             ListOwner list;
             return KLIBCFileEnumDir(t.absent_.c_str(), nullptr, &list.l, 0) == -1;
         }},
        {"KLIBCFileStat of a missing file",
         [](FailureCodes &t) {
             KEST_STAT st;
             return KLIBCFileStat(t.absent_.c_str(), 0, &st) == -1;
         }},
        {"KLIBCFileRemove of a missing file",
         [](FailureCodes &t) { return KLIBCFileRemove(t.absent_.c_str()) == -1; }},
        {"KLIBCFileUnlink of a missing file",
         [](FailureCodes &t) { return KLIBCFileUnlink(t.absent_.c_str()) == -1; }},
        {"KLIBCFileRename of a missing file",
         [](FailureCodes &t) { return KLIBCFileRename(t.absent_.c_str(), (t.dir_ / "to").c_str()) == -1; }},
        {"KLIBCFileTmpName into a buffer too small",
         [](FailureCodes &) {
             char buf[4];
             // "/tmp/prefix" alone is eleven characters, far more than four bytes hold.
             return KLIBCFileTmpName("/tmp/prefix", buf, sizeof buf) == -1;
         }},
        {"KLIBCProcPidFileRead of a missing file",
         [](FailureCodes &t) { return KLIBCProcPidFileRead(t.absent_.c_str()) == -1; }},
        {"KLIBCProcPidFileWrite in a missing directory",
         [](FailureCodes &t) { return KLIBCProcPidFileWrite((t.absent_ + "/pid").c_str()) == -1; }},
        {"KLIBCBdbOpen of an empty path", [](FailureCodes &) { return KLIBCBdbOpen("", 0, 0) == nullptr; }},
        {"KLIBCSzListGet beyond the end",
         [](FailureCodes &) {
             ListOwner list;
             // Index 3 lies past the end of the list that the owner starts with.
             return KLIBCSzListGet(list.l, 3) == nullptr;
         }},
        {"KLIBCSzListFind on a list in collation order",
         [](FailureCodes &) {
             ListOwner list;
             // The sort must run first, since the case relies on Find answering -1 for a list in
             // collation order.
             KLIBCSzListSort(list.l, KLIB_SZ_LIST_SORT_COLLATE);
             return KLIBCSzListFind(list.l, "a") == -1;
         }},
        {"KLIBCSzListRemove of an empty list",
         [](FailureCodes &) {
             ListOwner list;
             return KLIBCSzListRemove(list.l, 0) == nullptr;
         }},
        {"KLIBCListDBUnpack of three bytes",
         [](FailureCodes &) { return KLIBCListDBUnpack("abc", 3) == nullptr; }},
        {"KLIBCUnicodeUTF8StrUpper of invalid UTF-8",
         [](FailureCodes &) {
             char out[8];
             // Eight bytes would hold both input bytes, so only their encoding can make the call
             // fail.
             return KLIBCUnicodeUTF8StrUpper("\xff\xfe", out, sizeof out) == -1;
         }},
        {"KLIBCUnicodeUTF8StrCountChar of invalid UTF-8",
         [](FailureCodes &) { return KLIBCUnicodeUTF8StrCountChar("a\xc3") == -1; }},
        {"KLIBCStrReplace into a buffer too small",
         [](FailureCodes &) {
             char in[] = "aaaa";
             char out[3];
             // Replacing each of the four a's with bb needs eight characters plus a terminator,
             // nine bytes against three.
             return KLIBCStrReplace(in, "a", "bb", out, sizeof out) == -1;
         }},
        {"KLIBCStrBackslashEscape into a buffer too small",
         [](FailureCodes &) {
             char out[4];
             return KLIBCStrBackslashEscape("abc", out, sizeof out) == -1;
         }},
        {"KLIBCStrBackslashEscape into no room at all",
         [](FailureCodes &) {
             char out[1];
             // The size passed is 0 though the array has one byte, so the call is told there is no
             // room even for a terminator.
             return KLIBCStrBackslashEscape("abc", out, 0) == -1;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        // Seeding a code that no failure uses means a failure that sets nothing leaves kStale,
        // which the first check catches. The second check catches a failure that clears the state
        // to 0.
        KLIBCErrorSet(kStale);
        // ASSERT ends the loop on a case that stops failing, since the codes read after a success
        // prove nothing.
        ASSERT_TRUE(c.failed(*this)) << "the case no longer fails";
        EXPECT_NE(KLIBCErrorGet(), kStale);
        EXPECT_NE(KLIBCErrorGet(), 0);
    }
}

}  // namespace
