// The share database: the build from smb.conf and the dump back, checked
// against Samba's own reader and the database tools; freshness, planted
// files and interrupted dumps.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "kestbdbopen.hpp"
#include "kestuser.h"
#include "killpoint.hpp"
#include "kestrun.hpp"
#include "other_user.hpp"
#include "share/share_build_internal.h"
#include "share_fixture.hpp"

namespace {

// Tests of the share database, each run in a sandbox. A test writes smb.conf with conf(), runs
// library calls in a sandboxed child through sb().call(), and then checks what that child left
// behind: the smb.conf text, the database file's inode, mode and owner, or what testparm and
// db5.3_dump print for it. The golden sample and the hostile-value tables pin down the dump format
// and which values are refused. The other tests cover freshness (modification time, nanoseconds,
// inode, size), links and directories placed at the library's file names, killed writers and
// concurrent writers. Tests share state only through the sandbox's files and KLIBCErrorGet's last
// code, so within one call the step order matters: open, set, dump, close.
class ShareDbSandbox : public ShareSandboxBase {};

// Two sections here do not parse as shares. [odd] has a line with no '=', and it comes back
// verbatim right after [Global] in kExpected, stored under the key #KEST@KEPT@000001 in the key
// test. The other shares are dumped sorted by name. The duplicated "nobody" entries check that
// list ends are kept exactly as written.
const char kSample[] =
    "[Global]\n"
    "\t# the workgroup\n"
    "\tworkgroup = HOME\n"
    "\n"
    "\tsecurity = user\n"
    "[plain]\n"
    "\tpath=/volume1/plain\n"
    "\tcomment=\"Plain share\"\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[locked]\n"
    "\tpath=/volume1/locked\n"
    "\tguest ok=no\n"
    "\twriteable=no\n"
    "\tencryption=show\n"
    "[hidden]\n"
    "\tpath=/volume1/hidden\n"
    "\tencryption=hide\n"
    "\tguest ok=yes\n"
    "\twriteable=no\n"
    "[auto]\n"
    "\tpath=/volume1/auto\n"
    "\tencryption=yes\n"
    "\tautodecrypt=yes\n"
    "\tlenEncKey=16\n"
    "\twrite list=nobody,@users,nobody\n"
    "[lists]\n"
    "\tpath=/volume1/lists\n"
    "\t# who may write\n"
    "\tinvalid users=nobody,alice,nobody\n"
    "\tread list=nobody,@staff,bob,nobody\n"
    "\twrite list=nobody,bob,nobody\n"
    "[odd]\n"
    "\tpath=/volume1/odd\n"
    "\tthis line has no equals\n"
    "\tcomment=kept\n";

// Builds the fixed run of yes/no keys that every parsed share ends with, followed by the given
// read and write list lines and its writeable value. The first argument adds no text.
std::string tail_lines(const char *guest, const char *lists, const char *write) {
    return std::string("\tfileindex=no\n\tmediaindex=no\n\tedit kestacl=no\n\tenable recycle bin=no\n"
                       "\trecycle bin admin only=no\n\thide unreadable=no\n\tftp disable list=no\n"
                       "\tftp disable modify=no\n\tftp disable download=no\n") +
           lists + "\twriteable=" + write + "\n" + (guest ? "" : "");
}

// The list lines a share with no read or write list gets: an empty list dumps as just the two
// "nobody" ends.
const std::string kNoLists = "\tread list=nobody,nobody\n\twrite list=nobody,nobody\n";

// The byte-exact dump of kSample. The blank line in [Global] comes back as "\t\n", and a share
// with no comment gets comment="". lenEncKey becomes 32 where encryption is set without it, as in
// [hidden] and [locked], while [auto] keeps its 16. valid users holds the write list's names and
// then any read-list names not already in it. For [lists], the write list gives bob and the read
// list adds @staff, so the line is "nobody,bob,@staff,nobody".
const std::string kExpected =
    std::string("[Global]\n\t# the workgroup\n\tworkgroup = HOME\n\t\n\tsecurity = user\n") +
    "[odd]\n\tpath=/volume1/odd\n\tthis line has no equals\n\tcomment=kept\n" +
    "[auto]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,@users,nobody\n\tcomment=\"\"\n"
    "\tpath=/volume1/auto\n\tguest ok=yes\n\tbrowseable=yes\n\tencryption=yes\n\tautodecrypt=yes\n"
    "\tlenEncKey=16\n" +
    tail_lines("", "\tread list=nobody,nobody\n\twrite list=nobody,@users,nobody\n", "yes") +
    "[hidden]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n\tcomment=\"\"\n"
    "\tpath=/volume1/hidden\n\tguest ok=yes\n\tbrowseable=no\n\tencryption=hide\n\tlenEncKey=32\n" +
    tail_lines("", kNoLists.c_str(), "no") +
    "[lists]\n\tinvalid users=nobody,alice,nobody\n\tvalid users=nobody,bob,@staff,nobody\n\tcomment=\"\"\n"
    "\tpath=/volume1/lists\n\tguest ok=yes\n\tbrowseable=yes\n" +
    tail_lines("", "\tread list=nobody,@staff,bob,nobody\n\twrite list=nobody,bob,nobody\n", "no") +
    "[locked]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n\tcomment=\"\"\n"
    "\tpath=/volume1/locked\n\tguest ok=no\n\tbrowseable=no\n\tencryption=show\n\tlenEncKey=32\n" +
    tail_lines("", kNoLists.c_str(), "no") +
    "[plain]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n\tcomment=\"Plain share\"\n"
    "\tpath=/volume1/plain\n\tguest ok=yes\n\tbrowseable=yes\n" +
    tail_lines("", kNoLists.c_str(), "yes");

// Opens the default database, building it from smb.conf when needed, then writes it back to
// smb.conf. Callers compare the returned 0 as the success value.
int dump_once() {
    KEST_SHARE_DB *db = KESTShareDBOpen();
    REQUIRE(db != nullptr);
    REQUIRE(KESTShareDBDump(db) == 0);
    KESTShareDBClose(db);
    return 0;
}

// Samba's reader, as the file services would read the dump.
kest::appliance::RunResult testparm(kest::appliance::Sandbox &sb) {
    // testparm needs Samba's state and config directories to exist in the sandbox before it can
    // run. -s prints the parsed configuration without prompting; warnings go to err and the
    // configuration to out.
    for (const char *d : {"/var/lib/samba", "/var/cache/samba", "/run/samba", "/var/log/samba", "/etc/samba"})
        sb.mkdir(d);
    return sb.run({"/usr/bin/testparm", "-s", KEST_SHARE_SMB_CONF});
}

}  // namespace

// Dumping a second time must reproduce the first dump byte for byte, so the dump is a fixed point
// of build plus dump. Samba must then accept the result, complaining only about keys the library
// adds.
TEST_F(ShareDbSandbox, GoldenRoundTripThroughSamba) {
    conf(kSample);
    auto r = sb().call(dump_once);
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    const std::string first = sb().read(KEST_SHARE_SMB_CONF);
    EXPECT_EQ(first, kExpected);
    r = sb().call(dump_once);
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_EQ(sb().read(KEST_SHARE_SMB_CONF), first);

    auto t = testparm(sb());
    ASSERT_TRUE(t.exited) << t.err;
    EXPECT_EQ(t.exit_code, 0) << t.err;
    // The keys the library writes that Samba does not know. Any other "Unknown parameter" warning
    // in testparm's err fails the test.
    const std::set<std::string> ours = {"forbidden",    "encryption",         "autodecrypt",
                                        "lenEncKey",    "fileindex",          "mediaindex",
                                        "edit kestacl", "enable recycle bin", "recycle bin admin only",
                                        "ftp disable list", "ftp disable modify", "ftp disable download"};
    std::istringstream err(t.err);
    for (std::string line; std::getline(err, line);) {
        const auto at = line.find("Unknown parameter encountered: \"");
        if (at == std::string::npos) continue;
        // The key starts after the opening quote of the warning and runs to the next '"'. For a
        // line ending in `"lenEncKey"`, key is lenEncKey.
        const auto from = at + std::strlen("Unknown parameter encountered: \"");
        const std::string key = line.substr(from, line.find('"', from) - from);
        EXPECT_TRUE(ours.count(key)) << line;
    }
    // testparm prints "key = value", joins list entries with blanks instead of commas and
    // capitalises booleans, so these are Samba's forms of the values in kSample.
    for (const char *want : {"[plain]", "path = /volume1/plain", "comment = \"Plain share\"", "[lists]",
                             "invalid users = nobody alice nobody", "read list = nobody @staff bob nobody",
                             "write list = nobody bob nobody", "[hidden]", "browseable = No", "[auto]",
                             "guest ok = Yes", "[odd]"})
        EXPECT_NE(t.out.find(want), std::string::npos) << want << "\n" << t.out;
}

TEST_F(ShareDbSandbox, KeysAreTheUpperCasedNamesAndMarkersOnly) {
    conf(kSample);
    auto r = sb().call(dump_once);
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    // -p prints printable bytes as they are and any other byte as a \hh escape, so a key stored
    // with its terminating NUL ends in "\00".
    auto d = sb().run({"/usr/bin/db5.3_dump", "-p", KEST_SHARE_DB_PATH});
    ASSERT_TRUE(d.exited && d.exit_code == 0) << d.err;
    std::istringstream in(d.out);
    std::string line;
    // Skips the header block; the data starts after HEADER=END.
    while (std::getline(in, line) && line != "HEADER=END") {
    }
    std::set<std::string> keys;
    // Data lines alternate key then value, each with one leading blank that substr(1) drops. Only
    // the keys are collected.
    bool key = true;
    while (std::getline(in, line) && line != "DATA=END") {
        if (key) keys.insert(line.substr(1));
        key = !key;
    }
    // Share names are upper-cased and stored with their NUL, next to five marker keys.
    // #KEST@SYNC@TIME is the only key stored without a terminator.
    const std::set<std::string> want = {"AUTO\\00", "HIDDEN\\00", "LISTS\\00", "LOCKED\\00", "PLAIN\\00",
                                        "#GLOBAL\\00", "#KEST@KEPT@000001\\00", "#KEST@SYNC@TIME",
                                        "#KEST@SYNC@STAMP\\00", "#KEST@DEPRECATED\\00"};
    EXPECT_EQ(keys, want);
}

TEST_F(ShareDbSandbox, InjectedDirectiveIsRefused) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "a", &s) == 0);
        // t copies the record's pointers, so only szComment is replaced, and s may be freed only
        // once t is no longer used.
        KESTSHARE t = *s;
        t.szComment = const_cast<char *>("x\n\troot preexec = /bin/touch /tmp/pwn");
        REQUIRE(KESTShareDBSet(db, "a", &t) == -1);
        REQUIRE(KLIBCErrorGet() == 0x0D00);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_EQ(sb().read(KEST_SHARE_SMB_CONF), share_section("a", "/volume1/a"));
    auto t = testparm(sb());
    EXPECT_EQ(t.out.find("preexec"), std::string::npos) << t.out;
}

namespace {

// One value in one field of a new share, and whether it may be stored.
struct Hostile {
    int field;  // string_of's order: 1 comment, 2 path, 3 invalid users, 4 write list, 5 read list
    const char *value;
    int refused;  // 0 stored, else the code
};

// Values traced case by case. A path is refused for a trailing backslash, a run of blanks, a
// trailing blank or a newline, and ".." gets its own code 0x9A00. A single blank, ';', '#', "$(",
// quotes, an inner backslash and '%' are stored as given. A comment may end in a backslash or have
// outer blanks but not hold a run of blanks or a tab. A list entry may hold one blank, ';' or a
// trailing backslash, but not a quote, a tab, a run of blanks or a blank next to a comma.
const Hostile kHostile[] = {
    {2, "/volume1/bs\\", 0x0D00},
    {2, "/volume1/two  blanks", 0x0D00},
    {2, "/volume1/trail ", 0x0D00},
    {2, "/volume1/nl\n\tguest ok=yes", 0x0D00},
    {2, "/volume1/../etc", 0x9A00},
    {2, "/volume1/one blank", 0},
    {2, "/volume1/semi;colon#hash", 0},
    {2, "/volume1/$(touch /tmp/pwn)", 0},
    {2, "/volume1/q\"uote'", 0},
    {2, "/volume1/back\\slash", 0},
    {2, "/volume1/100%U", 0},
    {1, "two  blanks", 0x0D00},
    {1, "tab\there", 0x0D00},
    {1, "ends in a backslash\\", 0},
    {1, " outer blanks ", 0},
    {1, "say \"hi\"; #not a comment", 0},
    {1, "$(reboot)`id`", 0},
    {4, "\"bob\"", 0x0D00},
    {5, "@staff, bob", 0x0D00},
    {3, "bob ,alice", 0x0D00},
    {3, "DOM\\Domain  Users", 0x0D00},
    {4, "bob\talice", 0x0D00},
    {5, "DOM\\x\"y", 0x0D00},
    {3, "bob,alice", 0},
    {4, "DOM\\bob,@staff", 0},
    {5, "bob\\", 0},
    {3, "@DOM\\Domain Users,alice", 0},
    {4, "DOM\\John Smith", 0},
    {5, "@DOM\\Domain Users,DOM\\a;b", 0},
    {3, "bob;alice", 0},
    {4, "$(touch /tmp/pwn),`id`", 0},
};

// The field number indexes the table directly: 0 is unused and any value must lie in 1 to 5.
std::string field_key(int field) {
    static const char *const kKeys[] = {"", "comment", "path", "invalid users", "write list", "read list"};
    return kKeys[field];
}

// What testparm prints for the field: the comment with its quotes, a path
// as it is, a list's names between the "nobody" ends, blank-separated, a
// name with a blank in quotes.
std::string samba_line(const Hostile &h) {
    // Examples: {1, "$(reboot)`id`"} gives "\tcomment = \"$(reboot)`id`\"\n", and {3,
    // "@DOM\\Domain Users,alice"} gives "\tinvalid users = nobody \"@DOM\\Domain Users\" alice
    // nobody\n". The input list's own ends are bare names, which is why the "nobody" pair is added
    // around them.
    std::string v = h.value;
    if (h.field == 1) v = "\"" + v + "\"";
    if (h.field >= 3) {
        std::string names = "nobody";
        std::istringstream in(v);
        for (std::string n; std::getline(in, n, ',');)
            names += " " + (n.find(' ') == std::string::npos ? n : "\"" + n + "\"");
        v = names + " nobody";
    }
    return "\t" + field_key(h.field) + " = " + v + "\n";
}

}  // namespace

// Each case adds a new share v<i> with one hostile field, then dumps. A refused case must leave
// smb.conf unchanged; a stored one must read back as given through Samba and through the library's
// own rebuild.
TEST_F(ShareDbSandbox, EveryStoredValueReadsBackThroughSamba) {
    conf(share_section("a", "/volume1/a"));
    ASSERT_EQ(sb().call(dump_once).value, 0);
    for (std::size_t i = 0; i < std::size(kHostile); ++i) {
        const Hostile &h = kHostile[i];
        SCOPED_TRACE(testing::Message() << field_key(h.field) << " [" << h.value << "]");
        // Snapshot taken before the attempt, so a refusal can be checked as leaving smb.conf
        // byte-identical.
        const std::string before = sb().read(KEST_SHARE_SMB_CONF);
        auto r = sb().call([&] {
            KEST_SHARE_DB *db = KESTShareDBOpen();
            REQUIRE(db != nullptr);
            // The record starts with a valid name, path and comment "c". The slot table maps the
            // case's field number to the member to overwrite; slot 0 is never used.
            ShareRec rec{"v" + std::to_string(i), "/volume1/v" + std::to_string(i), "c"};
            std::string *slot[] = {nullptr, &rec.comment, &rec.path, &rec.invalid, &rec.write, &rec.read};
            *slot[h.field] = h.value;
            KESTSHARE t = rec.share();
            // A null existing name makes this a creation of the share named in the record. The
            // dump runs only when the set succeeded.
            int rc = KESTShareDBSet(db, nullptr, &t);
            if (rc == 0) rc = KESTShareDBDump(db);
            // 0 on success, otherwise the library's last error code, so r.value compares directly
            // with the case's refused code.
            const int code = rc == 0 ? 0 : KLIBCErrorGet();
            KESTShareDBClose(db);
            return code;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, h.refused);
        if (h.refused) {
            EXPECT_EQ(sb().read(KEST_SHARE_SMB_CONF), before);
        }
    }
    // One reading of the whole dump: every stored value as it was given,
    // and nothing a value names ran.
    const std::string samba = samba_dump();
    for (std::size_t i = 0; i < std::size(kHostile); ++i) {
        const Hostile &h = kHostile[i];
        const std::string name = "[v" + std::to_string(i) + "]\n";
        const auto at = samba.find(name);
        if (h.refused) {
            EXPECT_EQ(at, std::string::npos) << h.value;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << h.value << "\n" << samba;
        // A section runs from its header to the first blank line. The +1 keeps the last line's
        // newline, so samba_line's trailing "\n" can match it.
        const std::string section = samba.substr(at, samba.find("\n\n", at) - at + 1);
        EXPECT_NE(section.find(samba_line(h)), std::string::npos) << samba_line(h) << "in\n" << section;
    }
    // The "$(touch /tmp/pwn)" values must have been stored as text, with nothing running them
    // during set, dump or testparm.
    EXPECT_FALSE(sb().exists("/tmp/pwn"));
    // The library reads its own dump back as stored too.
    auto r = sb().call([] {
        REQUIRE(KESTShareDBRebuild() == 0);
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        int wrong = 0;
        for (std::size_t i = 0; i < std::size(kHostile); ++i) {
            const Hostile &h = kHostile[i];
            // Only comment and path are compared here; list read-back is checked in
            // ListNamesWithBlanksReadBackAsStored.
            if (h.refused || h.field > 2) continue;
            KESTSHARE *s = nullptr;
            if (KESTShareDBGet(db, ("v" + std::to_string(i)).c_str(), &s) != 0 ||
                std::strcmp(h.field == 1 ? s->szComment : s->szPath, h.value) != 0)
                wrong = wrong * 100 + static_cast<int>(i) + 1;
            KESTShareFree(s);
        }
        KESTShareDBClose(db);
        return wrong;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "case " << r.value - 1;
}

namespace {

// Lists of domain names with blanks and ';', and the lines Samba reads.
struct Lists {
    const char *invalid, *write, *read;
    const char *samba;  // the three lines as testparm prints them
};

// Entries holding blanks come back quoted and ';' stays bare. testparm lists invalid, read and
// write in that order. The second case has an empty invalid list, so only its read and write lines
// are checked.
const Lists kBlankLists[] = {
    {"@DOM\\Domain Users", "DOM\\John Smith,DOM\\eve", "DOM\\a;b,@DOM\\Domain Admins",
     "\tinvalid users = nobody \"@DOM\\Domain Users\" nobody\n"
     "\tread list = nobody DOM\\a;b \"@DOM\\Domain Admins\" nobody\n"
     "\twrite list = nobody \"DOM\\John Smith\" DOM\\eve nobody\n"},
    {"", "@DOM\\x y z", "DOM\\bob",
     "\tread list = nobody DOM\\bob nobody\n"
     "\twrite list = nobody \"@DOM\\x y z\" nobody\n"},
};

}  // namespace

// Domain names holding blanks and ';' must survive the whole round trip: set, dump, Samba's
// reading, rebuild and the library's look-up.
TEST_F(ShareDbSandbox, ListNamesWithBlanksReadBackAsStored) {
    // A domain member whose account lists are undated: the build takes
    // domain names as written.
    sb().write("/etc/kestinfo.conf", "runsamba=yes\n");
    sb().write(KEST_DOMAIN_USER_LIST, "DOM\\eve:x\n");
    sb().write(KEST_DOMAIN_GROUP_LIST, "DOM\\Domain Users:x\n");
    conf("[global]\n\tsecurity = domain\n\tworkgroup = DOM\n");
    auto r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        for (std::size_t i = 0; i < std::size(kBlankLists); ++i) {
            ShareRec rec{"l" + std::to_string(i), "/volume1/l" + std::to_string(i), "c", kBlankLists[i].invalid,
                         kBlankLists[i].write, kBlankLists[i].read};
            KESTSHARE t = rec.share();
            REQUIRE(KESTShareDBSet(db, nullptr, &t) == 0);
        }
        REQUIRE(KESTShareDBDump(db) == 0);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.err;
    for (std::size_t i = 0; i < std::size(kBlankLists); ++i) {
        // Every expected line must appear somewhere in the share's section; lines that are absent
        // from the expectation are not checked.
        const std::string got = samba_section("l" + std::to_string(i));
        std::istringstream want(kBlankLists[i].samba);
        for (std::string line; std::getline(want, line);)
            EXPECT_NE(got.find(line + "\n"), std::string::npos) << line << "\nin\n" << got;
    }
    r = sb().call([] {
        REQUIRE(KESTShareDBRebuild() == 0);
        for (std::size_t i = 0; i < std::size(kBlankLists); ++i) {
            KESTSHARE *s = nullptr;
            // KESTShareGet takes no handle and opens the database itself, so it sees the rebuild
            // just made.
            REQUIRE(KESTShareGet(("l" + std::to_string(i)).c_str(), &s) == 0);
            const Lists &l = kBlankLists[i];
            const bool same = std::strcmp(s->szInvalidUsers, l.invalid) == 0 && std::strcmp(s->szWriteList, l.write) == 0 &&
                              std::strcmp(s->szReadList, l.read) == 0;
            // Mismatches go to stdout so the test's message can show them through r.out.
            if (!same) std::printf("[%s] [%s] [%s]\n", s->szInvalidUsers, s->szWriteList, s->szReadList);
            KESTShareFree(s);
            if (!same) return static_cast<int>(i) + 1;
        }
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "case " << r.value - 1 << " " << r.out << r.err;
}

// Each rewrite below changes exactly one of nanoseconds, inode or size, and a missed change shows
// up as a share that cannot be found. The return value names the step that failed.
TEST_F(ShareDbSandbox, FreshnessSeesEveryRewriteWithinOneSecond) {
    conf(share_section("s0", "/volume1/s0"));
    // Each rewrite names a new share and matches the last file in all but
    // one of: nanoseconds, inode, size. The seconds never change.
    auto r = sb().call([] {
        auto stamp = [](const char *path, long nsec) {
            // Sets both atime and mtime to second 1000 with the given nanoseconds.
            const struct timespec ts[2] = {{1000, nsec}, {1000, nsec}};
            return ::utimensat(AT_FDCWD, path, ts, 0) == 0;
        };
        auto sees = [](const char *name) {
            KEST_SHARE_DB *db = KESTShareDBOpen();
            if (!db) return false;
            KESTSHARE *s = nullptr;
            const bool found = KESTShareDBGet(db, name, &s) == 0;
            KESTShareFree(s);
            KESTShareDBClose(db);
            return found;
        };
        auto in_place = [](const std::string &text) {
            // Truncating keeps the inode. s1's section has the same length as s0's, so this step
            // differs from the last only in nanoseconds.
            std::ofstream(KEST_SHARE_SMB_CONF, std::ios::trunc) << text;
        };
        REQUIRE(stamp(KEST_SHARE_SMB_CONF, 100));
        REQUIRE(sees("s0"));
        in_place(share_section("s1", "/volume1/s1"));
        REQUIRE(stamp(KEST_SHARE_SMB_CONF, 200));
        if (!sees("s1")) return 1;  // nanoseconds alone
        const std::string next = std::string(KEST_SHARE_SMB_CONF) + ".new";
        // "s2" with s1's path keeps the length of the previous text, and the rename gives a new
        // inode at unchanged nanoseconds.
        std::ofstream(next) << share_section("s2", "/volume1/s1");
        REQUIRE(stamp(next.c_str(), 200));
        REQUIRE(::rename(next.c_str(), KEST_SHARE_SMB_CONF) == 0);
        if (!sees("s2")) return 2;  // the inode alone
        // "/volume1/s33" is one byte longer, at the same inode and nanoseconds.
        in_place(share_section("s3", "/volume1/s33"));
        REQUIRE(stamp(KEST_SHARE_SMB_CONF, 200));
        if (!sees("s3")) return 3;  // the size alone
        // A second look with nothing changed must reuse the database file; the inode comparison
        // shows whether a rebuild replaced it.
        struct stat before {}, after {};
        REQUIRE(::lstat(KEST_SHARE_DB_PATH, &before) == 0);
        REQUIRE(sees("s3"));
        REQUIRE(::lstat(KEST_SHARE_DB_PATH, &after) == 0);
        return before.st_ino == after.st_ino ? 0 : 4;  // unchanged: kept
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

TEST_F(ShareDbSandbox, OddSectionsSurviveAChange) {
    // A comment line, a relative path and a line without '=' cost no share.
    conf(share_section("a", "/volume1/a", "\t# note\n\t; other note\n") + "[rel]\n\tpath=volume1/rel\n" +
         share_section("b", "/volume1/b", "\tjunk\n"));
    auto r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        // Look-up ignores case: "A" finds [a].
        REQUIRE(KESTShareDBGet(db, "A", &s) == 0);
        // A relative path makes the look-up fail with code 0x1400.
        REQUIRE(KESTShareDBGet(db, "rel", &s) == -1 && KLIBCErrorGet() == 0x1400);
        REQUIRE(KESTShareDBGet(db, "b", &s) == -1);
        REQUIRE(KESTShareDBDump(db) == 0);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    const std::string out = sb().read(KEST_SHARE_SMB_CONF);
    EXPECT_NE(out.find("[rel]\n\tpath=volume1/rel\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[b]\n\tpath=/volume1/b\n\tguest ok=yes\n\twriteable=yes\n\tjunk\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[a]\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("note"), std::string::npos) << out;
}

// KESTShareDBOpenFile returns 1 when it builds the file and 0 when it opens a current one.
// CheckAndRebuild returns 0 when nothing changed (and 1 when it rebuilt, see
// AHolderSeesAnotherProcesssRebuild). The built file is 8192 bytes, mode 0644 and owned by root.
TEST_F(ShareDbSandbox, Freshness) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        KEST_SHARE_DB *db = nullptr;
        REQUIRE(KESTShareDBOpenFile(&db, KEST_SHARE_DB_PATH) == 1);
        REQUIRE(KESTShareDBOpenFile(&db, KEST_SHARE_DB_PATH) == 0);
        REQUIRE(KESTShareDBCheckAndRebuild(&db) == 0);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    ASSERT_EQ(sb().lstat(KEST_SHARE_DB_PATH).st_size, 8192);  // the smallest current file
    EXPECT_EQ(sb().lstat(KEST_SHARE_DB_PATH).st_mode & 07777, 0644);
    EXPECT_EQ(sb().lstat(KEST_SHARE_DB_PATH).st_uid, 0u);

    // One open and close in a child. A rebuild puts a new file in place, so the database inode
    // read afterwards tells whether the open rebuilt.
    auto opened = [&] {
        auto c = sb().call([] {
            KEST_SHARE_DB *db = KESTShareDBOpen();
            REQUIRE(db != nullptr);
            KESTShareDBClose(db);
            return 0;
        });
        EXPECT_TRUE(c.exited && c.value == 0) << c.value;
    };
    ino_t ino = db_inode();
    opened();
    EXPECT_EQ(db_inode(), ino) << "an 8192-byte current file is kept";

    // A library dump keeps it current.
    r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "a", &s) == 0);
        KESTSHARE t = *s;
        t.szComment = const_cast<char *>("changed");
        REQUIRE(KESTShareDBSet(db, "a", &t) == 0);
        REQUIRE(KESTShareDBDump(db) == 0);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    // Set plus Dump publish a fresh copy of the database, so the inode is taken again; the next
    // open must keep that copy.
    ino = db_inode();  // the change's copy, renamed in
    opened();
    EXPECT_EQ(db_inode(), ino) << "dumped by the library";

    // A new modification time rebuilds.
    r = sb().call([] {
        // A new modification time on smb.conf must make the next open rebuild.
        struct timeval tv[2] = {{1000000, 0}, {1000000, 0}};
        return ::utimes(KEST_SHARE_SMB_CONF, tv);
    });
    opened();
    EXPECT_NE(db_inode(), ino) << "smb.conf changed";

    // A database without the marker is rebuilt.
    ino = db_inode();
    r = sb().call([] {
        // The key length 17 counts the 16 characters of the marker and its NUL, matching the "\00"
        // the key dump shows.
        KLIB_BDB *h = KLIBCBdbOpen(KEST_SHARE_DB_PATH, 2, 0);
        REQUIRE(h != nullptr);
        REQUIRE(KLIBCBdbDelete(h, "#KEST@DEPRECATED", 17) == 0);
        KLIBCBdbClose(h);
        ::chmod(KEST_SHARE_DB_PATH, 0644);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    opened();
    EXPECT_NE(db_inode(), ino) << "no marker";

    // A short file, and one anyone may write, are rebuilt.
    for (mode_t mode : {0644, 0666}) {
        ino = db_inode();
        if (mode == 0644)
            sb().write(KEST_SHARE_DB_PATH, std::string(4096, '\0'), 0644);
        else
            sb().call([] { return ::chmod(KEST_SHARE_DB_PATH, 0666); });
        opened();
        EXPECT_NE(db_inode(), ino) << std::oct << mode;
        EXPECT_EQ(sb().lstat(KEST_SHARE_DB_PATH).st_mode & 07777, 0644);
    }
}

// A handle opened before another process rebuilt the database must notice the rebuild.
// CheckAndRebuild returns 1 and points *db at the new data, where "new" is then found.
TEST_F(ShareDbSandbox, AHolderSeesAnotherProcesssRebuild) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "new", &s) == -1);
        const pid_t child = ::fork();
        if (child == 0) {
            // The child appends the share and moves the modification time, so its own open
            // rebuilds the file the parent still holds.
            std::ofstream(KEST_SHARE_SMB_CONF, std::ios::app) << share_section("new", "/volume1/new");
            struct timeval tv[2] = {{2000000, 0}, {2000000, 0}};
            ::utimes(KEST_SHARE_SMB_CONF, tv);
            KEST_SHARE_DB *other = KESTShareDBOpen();
            ::_exit(other ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        REQUIRE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        REQUIRE(KESTShareDBCheckAndRebuild(&db) == 1);
        REQUIRE(KESTShareDBGet(db, "new", &s) == 0);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

// A symbolic link sits at the database path and at both temporary names. None of them may be
// followed, the victim file must keep its text, and the live database must end up a regular
// root-owned 0644 file.
TEST_F(ShareDbSandbox, LinksAtEitherPathAreNotFollowed) {
    conf(share_section("a", "/volume1/a"));
    sb().write("/etc/victim", "precious\n", 0644);
    sb().symlink("/etc/victim", KEST_SHARE_DB_PATH);
    auto r = sb().call([] {
        // The rebuild's private name, planted too.
        char tmp[64];
        // The call runs in a child, so getpid here is the pid whose temporary names the library
        // will use.
        std::snprintf(tmp, sizeof tmp, "%s.%d", KEST_SHARE_DB_TMP_PREFIX, static_cast<int>(::getpid()));
        REQUIRE(::symlink("/etc/victim", tmp) == 0);
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "a", &s) == 0);
        // And the name a change's private copy takes, planted by another
        // user.
        std::snprintf(tmp, sizeof tmp, "%s.%d.w", KEST_SHARE_DB_TMP_PREFIX, static_cast<int>(::getpid()));
        REQUIRE(::symlink("/etc/victim", tmp) == 0);
        // lchown changes the link itself, making it another user's entry rather than a root-owned
        // one.
        REQUIRE(::lchown(tmp, 65534, 65534) == 0);
        KESTSHARE t = *s;
        t.szComment = const_cast<char *>("changed");
        REQUIRE(KESTShareDBSet(db, "a", &t) == 0);
        REQUIRE(KESTShareDBDump(db) == 0);
        KESTShareFree(s);
        KESTShareDBClose(db);
        // The name is no longer one of the library's: what the user put
        // there is theirs and stays as it was.
        struct stat st {};
        // The user's link at the change's name is still there, still a link and still owned by
        // 65534.
        REQUIRE(::lstat(tmp, &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid == 65534);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_EQ(sb().read("/etc/victim"), "precious\n");
    const struct stat live = sb().lstat(KEST_SHARE_DB_PATH);
    EXPECT_TRUE(S_ISREG(live.st_mode));
    EXPECT_EQ(live.st_mode & 07777, 0644);
    EXPECT_EQ(live.st_uid, 0u);
    EXPECT_NE(sb().read(KEST_SHARE_SMB_CONF).find("comment=\"changed\""), std::string::npos);
}

namespace {

// Opens the shared database and sets share a's comment to "changed" in
// its copy: 0, or the line of the step that failed.
int change_comment_of_a(KEST_SHARE_DB **db) {
    *db = KESTShareDBOpen();
    REQUIRE(*db != nullptr);
    KESTSHARE *s = nullptr;
    REQUIRE(KESTShareDBGet(*db, "a", &s) == 0);
    KESTSHARE t = *s;
    t.szComment = const_cast<char *>("changed");
    const int set = KESTShareDBSet(*db, "a", &t);
    KESTShareFree(s);
    REQUIRE(set == 0);
    return 0;
}

// What the user leaves at the name a change's copy had, once it is
// published.
enum class AtCopyName { kHardLink, kLeasedHardLink, kLinkToFifo };

// As uid 65534: plants `how` at `name`, watches what it points at for opens
// and says so on `ready`; once `go` closes, exits 1 if anybody opened it.
[[noreturn]] void watch_copy_name(AtCopyName how, const std::string &name, int ready, int go) {
    // Exit codes 2 to 7 mark setup steps that failed, so they are told apart from 1, which means
    // somebody opened the target.
    if (!kest::test::become_other_user()) kest::exit_child(2);
    const std::string target = "/tmp/theirs." + std::to_string(static_cast<int>(how));
    int fd = -1;
    if (how == AtCopyName::kLinkToFifo) {
        if (::mkfifo(target.c_str(), 0666) != 0 || ::symlink(target.c_str(), name.c_str()) != 0) kest::exit_child(3);
    } else {
        // O_EXCL makes the target new, so it belongs to this user. The user's own open happens
        // before the watch is added and is not counted.
        fd = ::open(target.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || ::link(target.c_str(), name.c_str()) != 0) kest::exit_child(4);
        // A read lease holds every opener for writing for the lease-break
        // time (45 s by default).
        if (how == AtCopyName::kLeasedHardLink && ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) kest::exit_child(5);
    }
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, target.c_str(), IN_OPEN) < 0) kest::exit_child(6);
    if (::write(ready, "r", 1) != 1) kest::exit_child(7);
    char c;
    // Blocks until the parent closes the pipe's write end, so any open by root during that time
    // lands in the inotify queue.
    while (::read(go, &c, 1) > 0) {
    }
    char events[4096];
    // The watch is non-blocking, so the read returns at once: more than 0 bytes means an open
    // happened.
    kest::exit_child(::read(watch, events, sizeof events) > 0 ? 1 : 0);
}

}  // namespace

// Once a change is published, nothing anybody puts at a name the change
// used is opened by root: not a hard link to the user's file (one with a
// lease would hold the change for the lease-break time), not a link to
// their FIFO.
TEST_F(ShareDbSandbox, NothingAtTheCopysNameIsOpenedAfterThePublish) {
    struct Case {
        const char *what;
        AtCopyName how;
    };
    // Each case runs in a fresh sandbox call with smb.conf reset to share a.
    const Case cases[] = {
        {"a hard link to the user's file", AtCopyName::kHardLink},
        {"a hard link to a file the user holds a read lease on", AtCopyName::kLeasedHardLink},
        {"a link to the user's FIFO", AtCopyName::kLinkToFifo},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        conf(share_section("a", "/volume1/a"));
        auto r = sb().call([how = c.how] {
            KEST_SHARE_DB *db = nullptr;
            REQUIRE(change_comment_of_a(&db) == 0);
            REQUIRE(KESTShareDBDump(db) == 0);
            // The name a change's copy took in this child, the same name watch_copy_name fills
            // after the publish.
            const std::string name =
                std::string(KEST_SHARE_DB_TMP_PREFIX) + "." + std::to_string(::getpid()) + ".w";
            int ready[2], go[2];
            REQUIRE(::pipe(ready) == 0 && ::pipe(go) == 0);
            const pid_t user = ::fork();
            if (user == 0) {
                ::close(ready[0]);
                ::close(go[1]);
                watch_copy_name(how, name, ready[1], go[0]);
            }
            ::close(ready[1]);
            ::close(go[0]);
            char ch;
            // Waits until the entry and its watch exist before closing, so the close runs with
            // them in place.
            REQUIRE(::read(ready[0], &ch, 1) == 1);
            const auto began = std::chrono::steady_clock::now();
            // The close is what is timed: opening a leased file for writing would block it until
            // the lease breaks.
            KESTShareDBClose(db);
            const auto took = std::chrono::steady_clock::now() - began;
            ::close(go[1]);
            int status = 0;
            REQUIRE(::waitpid(user, &status, 0) == user && WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // Far below the lease-break time, however loaded the machine.
            REQUIRE(took < std::chrono::seconds(10));
            return 0;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
        EXPECT_NE(sb().read(KEST_SHARE_SMB_CONF).find("comment=\"changed\""), std::string::npos);
    }
}

// A daemon's pid is public: directories a user made at every name a share
// change or a rebuild of that pid would have used stop neither.
TEST_F(ShareDbSandbox, DirectoriesAtThePidsTemporariesStopNoChange) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        // Given a pid, makes directories at that pid's rebuild name and change-copy name.
        const auto plant = [](pid_t pid) {
            const std::string base = std::string(KEST_SHARE_DB_TMP_PREFIX) + "." + std::to_string(pid);
            return kest::test::plant_dirs({base, base + ".w"});
        };
        // A change with a dump, then a build forced by unlinking the database for KESTShareGet,
        // then an explicit rebuild. All of them must succeed despite the directories in the way.
        const auto work = [] {
            KEST_SHARE_DB *db = nullptr;
            REQUIRE(change_comment_of_a(&db) == 0);
            REQUIRE(KESTShareDBDump(db) == 0);
            KESTShareDBClose(db);
            KESTSHARE *s = nullptr;
            // The database gone (a boot, a settle): the next look-up builds it.
            REQUIRE(::unlink(KEST_SHARE_DB_PATH) == 0);
            REQUIRE(KESTShareGet("a", &s) == 0);
            REQUIRE(std::strcmp(s->szComment, "changed") == 0);
            KESTShareFree(s);
            REQUIRE(KESTShareDBRebuild() == 0);
            return 0;
        };
        REQUIRE(kest::test::as_root_after_plant(plant, work) == 0);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_NE(sb().read(KEST_SHARE_SMB_CONF).find("comment=\"changed\""), std::string::npos);
}

// A child forked while a change's copy is open, that ends through exit()
// (its static objects destroyed), leaves the parent's copy in place.
TEST_F(ShareDbSandbox, AForkedChildsExitLeavesTheParentsCopy) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        KEST_SHARE_DB *db = nullptr;
        REQUIRE(change_comment_of_a(&db) == 0);
        const pid_t child = ::fork();
        // std::exit runs the child's static destructors; the parent's copy must still be there for
        // the dump that follows.
        if (child == 0) std::exit(0);
        REQUIRE(::waitpid(child, nullptr, 0) == child);
        REQUIRE(KESTShareDBDump(db) == 0);
        KESTShareDBClose(db);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_NE(sb().read(KEST_SHARE_SMB_CONF).find("comment=\"changed\""), std::string::npos);
}

// A process without root must not write the database. It reads the changed smb.conf itself, finds
// b, and leaves the file's inode and bytes as they were.
TEST_F(ShareDbSandbox, AReaderWithoutRootReadsSmbConfItself) {
    conf(share_section("a", "/volume1/a"));
    ASSERT_TRUE(sb().call(dump_once).value == 0);
    const ino_t ino = db_inode();
    const std::string before = sb().read(KEST_SHARE_DB_PATH);
    sb().write(KEST_SHARE_SMB_CONF, share_section("a", "/volume1/a") + share_section("b", "/volume1/b"));
    auto r = sb().call([] {
        struct timeval tv[2] = {{3000000, 0}, {3000000, 0}};
        REQUIRE(::utimes(KEST_SHARE_SMB_CONF, tv) == 0);
        // setresuid drops all three user IDs, so the process cannot regain root during the open.
        REQUIRE(::setresuid(1001, 1001, 1001) == 0);
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "b", &s) == 0);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_EQ(db_inode(), ino);
    EXPECT_EQ(sb().read(KEST_SHARE_DB_PATH), before);
}

// smb.conf is dumped over and over, alternating between two databases, and the dumping child is
// killed at random moments. After each kill the file must equal one of the two whole dumps, never
// a mix or a truncation.
TEST_F(ShareDbSandbox, KilledDumpsLeaveAWholeFile) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        // Two databases that differ in one share's comment.
        for (const char *path : {"/tmp/a.db", "/tmp/b.db"}) {
            KEST_SHARE_DB *db = nullptr;
            REQUIRE(KESTShareDBOpenFile(&db, path) == 1);
            KESTSHARE *s = nullptr;
            REQUIRE(KESTShareDBGet(db, "a", &s) == 0);
            KESTSHARE t = *s;
            // path[5] is the letter after "/tmp/": 20000 'a's for a.db and 30000 'b's for b.db, so
            // the two dumps differ in size as well as content.
            std::string comment(path[5] == 'a' ? 20000 : 30000, path[5]);
            t.szComment = comment.data();
            REQUIRE(KESTShareDBSet(db, "a", &t) == 0);
            KESTShareFree(s);
            KESTShareDBClose(db);
        }
        std::string whole[2];
        // Each database is dumped once to record exactly what a complete dump from it looks like.
        for (int i = 0; i < 2; ++i) {
            KEST_SHARE_DB *db = nullptr;
            REQUIRE(KESTShareDBOpenFile(&db, i ? "/tmp/b.db" : "/tmp/a.db") == 0);
            REQUIRE(KESTShareDBDump(db) == 0);
            KESTShareDBClose(db);
            std::ifstream in(KEST_SHARE_SMB_CONF);
            whole[i].assign(std::istreambuf_iterator<char>(in), {});
        }
        ::srand(7);
        for (int round = 0; round < 30; ++round) {
            const pid_t child = ::fork();
            if (child == 0) {
                for (int i = 0;; i = 1 - i) {
                    KEST_SHARE_DB *db = nullptr;
                    if (KESTShareDBOpenFile(&db, i ? "/tmp/b.db" : "/tmp/a.db") != 0) ::_exit(3);
                    KESTShareDBDump(db);
                    KESTShareDBClose(db);
                }
            }
            ::usleep(static_cast<useconds_t>(1000 + ::rand() % 20000));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            std::ifstream in(KEST_SHARE_SMB_CONF);
            const std::string now((std::istreambuf_iterator<char>(in)), {});
            REQUIRE(now == whole[0] || now == whole[1]);
        }
        return 0;
    }, 300);
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
}

namespace {

// n share sections, "s0" to "s<n-1>".
std::string many_sections(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += share_section("s" + std::to_string(i), "/volume1/s" + std::to_string(i));
    return text;
}

// KESTShareEnum's count, or -100 - the names it left when it failed.
int enum_count() {
    KLIB_SZ_LIST *l = KLIBCSzListAlloc(4096);
    if (!l) return -1000;
    // KESTShareEnum takes the list by address, so nItem is read from l after the call.
    const int count = KESTShareEnum(&l, KEST_SHARE_ENUM_ALL);
    const int items = l->nItem;
    KLIBCSzListFree(l);
    return count < 0 ? -100 - items : count;
}

}  // namespace

TEST_F(ShareDbSandbox, AWalkThatBreaksOffIsNeverAShortList) {
    constexpr int kShares = 600;
    conf(many_sections(kShares));
    ASSERT_EQ(sb().call(dump_once).value, 0);
    // A record no share can be read from, half way through the walk, in a
    // file that is otherwise current.
    auto r = sb().call([] {
        KLIB_BDB *h = kestcore_bdb_open_owned(KEST_SHARE_DB_PATH, O_RDWR, 0, 0644);
        REQUIRE(h != nullptr);
        // The key "S700" with its NUL names no share in s0 to s599, and as a byte string it sorts
        // after "S70" and before "S71". Its four-byte value reads as no share.
        REQUIRE(KLIBCBdbSet(h, "S700", 5, "torn", 4) == 0);
        KLIBCBdbClose(h);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    const ino_t damaged = db_inode();
    r = sb().call(enum_count);
    ASSERT_TRUE(r.exited) << r.err;
    // The damaged file must be rebuilt and walked again from the start, giving all 600 names.
    EXPECT_EQ(r.value, kShares) << "rebuilt from smb.conf and walked again";
    EXPECT_NE(db_inode(), damaged);
    // A caller without root reads smb.conf for itself; the names it was
    // given before the damage are taken back when that fails too.
    r = sb().call([] {
        KLIB_BDB *h = kestcore_bdb_open_owned(KEST_SHARE_DB_PATH, O_RDWR, 0, 0644);
        REQUIRE(h != nullptr);
        REQUIRE(KLIBCBdbSet(h, "S700", 5, "torn", 4) == 0);
        KLIBCBdbClose(h);
        // Drops root after placing the same bad record again, so the enumeration has to fall back
        // on smb.conf, with the file left damaged.
        REQUIRE(::setresuid(65534, 65534, 65534) == 0);
        return enum_count();
    });
    EXPECT_TRUE(r.exited && r.value == kShares) << r.value << r.err;
    r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KLIB_SZ_LIST *l = KLIBCSzListAlloc(4096);
        REQUIRE(KLIBCSzListPush(&l, "mine") >= 0);
        // Calls the internal walk directly on the still-damaged file, with "mine" already in the
        // list. It must fail with -1 and code 0x4000 and remove only the names it added.
        KEST_SHARE_DB_ENUM_OPS ops{nullptr, ShareEnumTypeMatch, nullptr};
        KLIBCBdbCursorSetType(db->pDb, KLIB_BDB_CURSOR_FIRST);
        const int count = KESTShareDBEnumInternal(db, &l, &ops, nullptr, KEST_SHARE_ENUM_ALL);
        const int code = KLIBCErrorGet();
        const bool kept = l->nItem == 1 && std::strcmp(KLIBCSzListGet(l, 0), "mine") == 0;
        KLIBCSzListFree(l);
        KESTShareDBClose(db);
        // A non-zero result of 1000 + count shows what the walk returned.
        return count == -1 && code == 0x4000 && kept ? 0 : 1000 + count;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value;
}

namespace {

// The share names smb.conf's headers give, the reserved sections left out.
std::set<std::string> conf_shares(const std::string &text) {
    // Only lines that are exactly "[name]" count; indented lines, "[]" and "[global]" are skipped.
    // "[Global]" with a capital would be counted.
    std::set<std::string> names;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 2 && line[0] == '[' && line.back() == ']' && line != "[global]")
            names.insert(line.substr(1, line.size() - 2));
    return names;
}

// The creation's part under the share lock: the record stored, smb.conf
// dumped from the database.
int create_share(const std::string &name) {
    // The lock is retried every 50 ms, so a writer that takes it again at
    // once can keep it for all of its changes: on a loaded machine that is
    // longer than the usual 5 s.
    REQUIRE(KLIBCFileLock(KLIB_LOCK_SMB | 2u | 4u, 60) == 0);
    KEST_SHARE_DB *db = KESTShareDBOpen();
    REQUIRE(db != nullptr);
    ShareRec rec{name, "/volume1/" + name, "new"};
    KESTSHARE t = rec.share();
    // A null existing name creates the share named in rec.
    REQUIRE(KESTShareDBSet(db, nullptr, &t) == 0);
    REQUIRE(KESTShareDBDump(db) == 0);
    KESTShareDBClose(db);
    KLIBCFileUnlock(KLIB_LOCK_SMB);
    return 0;
}

// Every name KESTShareEnum gives, one a line, in /tmp/enum; its count or
// -1.
int enum_to_file() {
    KLIB_SZ_LIST *l = KLIBCSzListAlloc(4096);
    REQUIRE(l != nullptr);
    const int count = KESTShareEnum(&l, KEST_SHARE_ENUM_ALL);
    std::ofstream out("/tmp/enum");
    for (int i = 0; count >= 0 && i < l->nItem; ++i) out << KLIBCSzListGet(l, i) << "\n";
    KLIBCSzListFree(l);
    return count < 0 ? -1 : count;
}

}  // namespace

TEST_F(ShareDbSandbox, AKilledCreationNeverLeavesAShortEnumeration) {
    // 2 000 shares make a database of a few hundred pages, enough for the
    // library to write pages back on its own, at a fifth of the time per
    // kill that 10 000 take.
    constexpr int kShares = 2000;
    conf("[global]\n\tworkgroup = HOME\n" + many_sections(kShares));
    ASSERT_EQ(sb().call(dump_once).value, 0);
    int clear = 0;  // kills after which the enumeration failed clearly
    // For each kill point k, the first function runs a creation armed to die at k and says whether
    // it was killed. The second checks what the kill left: either an enumeration that fails
    // outright or one equal to smb.conf's share set, plus a database file db5.3_dump can read and
    // that is root-owned 0644.
    const int points = kest::test::each_kill_point(
        [&](int k) {
            auto r = sb().call([k] {
                kest_killpoint_arm(k);
                return create_share("new" + std::to_string(k));
            });
            EXPECT_TRUE(r.signal == SIGKILL || (r.exited && r.value == 0)) << k << ": " << r.value << r.err;
            return r.signal == SIGKILL;
        },
        [&](int k) {
            SCOPED_TRACE(testing::Message() << "killed before write point " << k);
            // The shares smb.conf names after the kill: the original 2000, plus any killed
            // creation that got as far as the dump.
            const std::set<std::string> want = conf_shares(sb().read(KEST_SHARE_SMB_CONF));
            ASSERT_GE(want.size(), static_cast<std::size_t>(kShares));
            auto r = sb().call(enum_to_file);
            ASSERT_TRUE(r.exited) << r.err;
            if (r.value < 0) {
                ++clear;
            } else {
                EXPECT_EQ(r.value, static_cast<int>(want.size()));
                std::set<std::string> got;
                std::istringstream in(sb().read("/tmp/enum"));
                for (std::string line; std::getline(in, line);) got.insert(line);
                EXPECT_EQ(got, want);
            }
            auto d = sb().run({"/usr/bin/db5.3_dump", "-p", KEST_SHARE_DB_PATH});
            EXPECT_TRUE(d.exited && d.exit_code == 0) << d.err;
            const struct stat live = sb().lstat(KEST_SHARE_DB_PATH);
            EXPECT_EQ(live.st_mode & 07777, 0644);
            EXPECT_EQ(live.st_uid, 0u);
        });
    EXPECT_GT(points, 5);
    // A whole database can always be read, so a failed enumeration after a kill also fails the
    // test.
    EXPECT_EQ(clear, 0) << "a whole database never needs to fail";
    // Every creation that was killed left no share half made, and the one
    // that ran to the end is there.
    const std::set<std::string> names = conf_shares(sb().read(KEST_SHARE_SMB_CONF));
    // The creation that ran past the last kill point, numbered points + 1, must have completed.
    EXPECT_TRUE(names.count("new" + std::to_string(points + 1))) << points;
    // The killed writers' private copies (and their directories) went with
    // the next change.
    for (const std::string &n : sb().list("/tmp")) EXPECT_NE(n.rfind(".db.kestshare.tmp.", 0), 0u) << n;
}

// Two forked writers each create 20 shares under the lock while the parent keeps enumerating.
// Counts may only grow from 500, and the end total is 540.
TEST_F(ShareDbSandbox, TwoWritersAndAReaderAtOnce) {
    constexpr int kShares = 500, kEach = 20;
    conf("[global]\n\tworkgroup = HOME\n" + many_sections(kShares));
    ASSERT_EQ(sb().call(dump_once).value, 0);
    auto r = sb().call([] {
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = ::fork();
            if (writers[w] == 0) {
                for (int i = 0; i < kEach; ++i)
                    if (create_share("w" + std::to_string(w) + "n" + std::to_string(i)) != 0) ::_exit(1);
                ::_exit(0);
            }
        }
        // The reader's counts only grow, never below the start.
        int last = kShares, running = 2;
        // The loop runs until both writers are reaped. WNOHANG keeps it enumerating between
        // checks, and a reaped writer's slot is set to 0 so it is not waited on again.
        while (running > 0) {
            const int count = enum_count();
            // A failed enumeration returns a negative count, so this also fails on any failure
            // during the writes.
            REQUIRE(count >= last);
            last = count;
            for (pid_t &w : writers) {
                int status = 0;
                if (w > 0 && ::waitpid(w, &status, WNOHANG) == w) {
                    REQUIRE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                    w = 0;
                    --running;
                }
            }
        }
        REQUIRE(enum_count() == kShares + 2 * kEach);
        return 0;
    }, 600);
    EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(conf_shares(sb().read(KEST_SHARE_SMB_CONF)).size(), static_cast<std::size_t>(kShares + 2 * kEach));
}

namespace {

// Truncates and rewrites smb.conf, keeping its inode.
void in_place(const std::string &text) { std::ofstream(KEST_SHARE_SMB_CONF, std::ios::trunc) << text; }
// Writes a new file and renames it over smb.conf, giving a new inode.
void by_rename(const std::string &text) {
    const std::string next = std::string(KEST_SHARE_SMB_CONF) + ".edit";
    std::ofstream(next) << text;
    ::rename(next.c_str(), KEST_SHARE_SMB_CONF);
}
// Removes smb.conf, so the dump has no rewrite to preserve and writes the file anew.
void removed(const std::string &) { ::unlink(KEST_SHARE_SMB_CONF); }

}  // namespace

// A change whose database was read from smb.conf before another writer
// (an editor, the domain join's [global]) rewrote the file never writes it
// back over that rewrite; the next change reads the file again.
TEST_F(ShareDbSandbox, ADumpNeverUndoesARewriteSinceTheDatabaseWasRead) {
    // The text the change's database is read from, and edited, which adds share t, as the other
    // writer's rewrite.
    const std::string found = "[global]\n\tworkgroup = HOME\n" + share_section("a", "/volume1/a");
    const std::string edited = found + share_section("t", "/volume1/t");
    const struct Case {
        const char *what;
        void (*edit)(const std::string &);  // between the open and the dump; null: none
        bool dumped;
    } cases[] = {
        {"nothing changed", nullptr, true},
        {"rewritten in place", in_place, false},
        {"replaced by a rename", by_rename, false},
        {"removed: written anew", removed, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        conf(found);
        auto r = sb().call([&c, &edited] {
            KEST_SHARE_DB *db = KESTShareDBOpen();
            REQUIRE(db != nullptr);
            ShareRec rec{"n", "/volume1/n", "change"};
            KESTSHARE t = rec.share();
            REQUIRE(KESTShareDBSet(db, nullptr, &t) == 0);
            if (c.edit) c.edit(edited);
            const int rc = KESTShareDBDump(db);
            const int code = KLIBCErrorGet();
            KESTShareDBClose(db);
            return rc == 0 ? 0 : code;
        });
        ASSERT_TRUE(r.exited) << r.err;
        // When smb.conf was rewritten or replaced after the open, the dump fails with code 0x0B00
        // and leaves the edit in place.
        EXPECT_EQ(r.value, c.dumped ? 0 : 0x0B00);
        if (c.dumped) {
            EXPECT_NE(section("n"), "");
            continue;
        }
        EXPECT_EQ(sb().read(KEST_SHARE_SMB_CONF), edited);
        // A later, locked change reads the edited file, so its dump holds the original sections,
        // the edit's t and its own m.
        ASSERT_EQ(sb().call([] { return create_share("m"); }).value, 0);
        for (const char *name : {"global", "a", "t", "m"}) EXPECT_NE(section(name), "") << name;
    }
}

// smb.conf that changes under every read of a build: that database serves
// the open it was made for, is never written back, and the next open reads
// the file again.
TEST_F(ShareDbSandbox, ABuildThatNeverReadsOneContentIsNotTakenAsCurrent) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        int appended = 0;
        // The hook runs at each read of smb.conf during a build and appends a new section, so no
        // two reads see the same content.
        kest::sdk::share::test::set_build_read_hook([&appended] {
            ++appended;
            std::ofstream(KEST_SHARE_SMB_CONF, std::ios::app)
                << share_section("r" + std::to_string(appended), "/volume1/r" + std::to_string(appended));
        });
        KEST_SHARE_DB *db = KESTShareDBOpen();
        // The hook is cleared right after the open, so the next open reads a file that no longer
        // changes.
        kest::sdk::share::test::set_build_read_hook({});
        REQUIRE(db != nullptr);
        // The database built from shifting content still serves this handle, but it may not be
        // written back.
        REQUIRE(KESTShareDBDump(db) == -1);
        KESTShareDBClose(db);
        db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        // The second open must have read the file again: every appended section r1 to r<appended>
        // is a share, and the first missing one is returned.
        for (int i = 1; i <= appended; ++i) {
            KESTSHARE *s = nullptr;
            if (KESTShareDBGet(db, ("r" + std::to_string(i)).c_str(), &s) != 0) return i;
            KESTShareFree(s);
        }
        REQUIRE(KESTShareDBDump(db) == 0);
        KESTShareDBClose(db);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    for (const char *name : {"a", "r1"}) EXPECT_NE(section(name), "") << name;
}

// A new database whose build fails leaves no file behind, so the next call
// fails the same way instead of opening an empty database as existing.
TEST_F(ShareDbSandbox, AFailedBuildLeavesNoFile) {
    struct Case {
        const char *what;
        // A directory at smb.conf's path opens but fails on reading, a second way for the build to
        // fail.
        bool dir;  // smb.conf a directory, which opens but does not read
    };
    for (const Case &c : {Case{"no smb.conf", false}, Case{"smb.conf a directory", true}}) {
        SCOPED_TRACE(c.what);
        remove_tree(KEST_SHARE_SMB_CONF);
        if (c.dir) sb().mkdir(KEST_SHARE_SMB_CONF);
        auto r = sb().call([] {
            for (int call = 1; call <= 2; ++call) {
                KEST_SHARE_DB *db = nullptr;
                // Clearing the code first proves that the failing call set one.
                KLIBCErrorSet(0);
                // Both calls must fail the same way. A file left by the first call would make the
                // second open it as an existing database.
                if (KESTShareDBOpenFile(&db, "/tmp/new.db") != -1) return call;
                if (db != nullptr || KLIBCErrorGet() == 0) return 10 + call;
                if (::access("/tmp/new.db", F_OK) == 0) return 20 + call;
            }
            return 0;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    }
}

// A record Samba would read back otherwise is refused with one line naming
// the value, and for a list the entry, and why.
TEST_F(ShareDbSandbox, ARefusedRecordSaysWhichValueAndWhy) {
    struct Case {
        int field;  // 1 comment, 2 path, 3 invalid users, 4 write list, 5 read list
        const char *value;
        const char *line;
    };
    // An entry's text is shown as found after the split on commas, so "user1, user2" names "
    // user2" with its blank. A control character is reported for the whole field, without an
    // entry.
    const Case cases[] = {
        {4, "user1, user2", "share [a]: [write list] entry [ user2] begins or ends with a blank"},
        {5, "bob,al\"ice", "share [a]: [read list] entry [al\"ice] holds a '\"'"},
        {3, "bob\rroot", "share [a]: [invalid users] holds a control character"},
        {1, "two  blanks", "share [a]: [comment] holds a run of blanks"},
        {2, "/volume1/a ", "share [a]: [path] begins or ends with a blank"},
        {2, "/volume1/a\\", "share [a]: [path] ends with a backslash"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        auto r = sb().call([&c] {
            KESTSHARE t{};
            t.szName = const_cast<char *>("a");
            t.szPath = const_cast<char *>("/volume1/a");
            char *const value = const_cast<char *>(c.value);
            // Field numbers 1 to 5 pick the member to overwrite; slot 0 is never used.
            char **const slots[] = {nullptr,          &t.szComment,   &t.szPath,
                                    &t.szInvalidUsers, &t.szWriteList, &t.szReadList};
            *slots[c.field] = value;
            KLIBCErrorSet(0);
            REQUIRE(KESTShareAlloc(&t) == nullptr);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
            return 0;
        });
        ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
        // Exactly one log line must match, so the refusal is logged once, with that wording.
        const std::vector<std::string> lines = kest::appliance::log_matching(sb(), c.line);
        EXPECT_EQ(lines.size(), 1u);
    }
    // Blanks and ';' inside an entry are written quoted: no refusal.
    auto r = sb().call([] {
        KESTSHARE t{};
        t.szName = const_cast<char *>("a");
        t.szPath = const_cast<char *>("/volume1/a");
        // A blank and a ';' inside list entries are accepted, since the dump quotes the entry.
        t.szWriteList = const_cast<char *>("user one,us;er2");
        KESTSHARE *s = KESTShareAlloc(&t);
        REQUIRE(s != nullptr);
        KESTShareFree(s);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}
