// Share look-ups and enumeration under the share lock, the record built
// from a section with real account databases, and the name classes.
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "kestbdbopen.hpp"
#include "kestrun.hpp"
#include "no_renameat2.hpp"

#include "share_fixture.hpp"

namespace {

class ShareLookupSandbox : public ShareSandboxBase {};

// Gathers the names into a set, so the comparisons that use it ignore order. Key order is checked
// on its own further down.
std::set<std::string> names(KLIB_SZ_LIST *l) {
    std::set<std::string> out;
    for (int i = 0; i < l->nItem; ++i) out.insert(KLIBCSzListGet(l, i));
    return out;
}

// Whether this process holds the share database open between calls.
bool db_held() {
    // A descriptor counts only when its /proc link reads exactly as the database path. On Linux, a
    // file renamed over shows its path with " (deleted)" added, so only a handle on the current
    // file counts. The error_code keeps a link that cannot be read from throwing.
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) == KEST_SHARE_DB_PATH) return true;
    }
    return false;
}

bool found(const char *name) {
    KESTSHARE *s = nullptr;
    const bool ok = KESTShareGet(name, &s) == 0;
    // Frees s whether the look-up succeeded or not.
    KESTShareFree(s);
    return ok;
}

// Copies share s0's stored value under another key of the file at `path`,
// written in place.
bool add_key(const char *path, const char *key) {
    KLIB_BDB *h = kestcore_bdb_open_owned(path, O_RDWR, 0, 0644);
    if (!h) return false;
    void *v = nullptr;
    std::size_t len = 0;
    // Both keys are passed with their terminating NUL, "S0" as 3 bytes and key as strlen + 1.
    // Records are keyed by the upper-cased name, so "X5" makes found("x5") succeed with s0's
    // value, which only a reader that notices the changed file can see.
    const bool ok = KLIBCBdbGet(h, "S0", 3, &v, &len) == 0 && KLIBCBdbSet(h, key, std::strlen(key) + 1, v, len) == 0;
    KLIBCBdbFree(v);
    KLIBCBdbClose(h);
    return ok;
}

}  // namespace

// Look-ups keep their handle on the database between calls; every change
// to smb.conf or to the database file is still seen at the next one.
TEST_F(ShareLookupSandbox, AKeptHandleSeesEveryChange) {
    // Sections of one length, so that a rewrite can keep the size.
    auto text = [](char n) {
        return share_section("s0", "/volume1/s0") + share_section(std::string("x") + n, std::string("/volume1/x") + n);
    };
    conf(text('0'));
    auto r = sb().call([&] {
        // Sets access and modification time to the same value, so a case can change only the
        // seconds or only the nanoseconds of smb.conf's time.
        auto stamp = [](const char *path, long sec, long nsec) {
            const struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
            return ::utimensat(AT_FDCWD, path, ts, 0) == 0;
        };
        auto in_place = [](const std::string &t) {
            // The truncating write keeps smb.conf's inode, so only its size or time can show the
            // change.
            std::ofstream(KEST_SHARE_SMB_CONF, std::ios::trunc) << t;
            return true;
        };
        // A file made within the clock tick of the look-up is not kept: the
        // second look-up, a tick later, keeps it.
        auto kept = [] {
            const bool first = found("s0");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // The 30 ms sleep carries the second look-up past the clock tick, and db_held then
            // confirms that the handle stayed open.
            return first && found("s0") && db_held();
        };
        const std::string next = std::string(KEST_SHARE_SMB_CONF) + ".new";
        const std::string copy = std::string(KEST_SHARE_DB_PATH) + ".copy";
        // Each case changes one thing and then asks for a share that exists only after that
        // change, x1 to x6. A look-up that kept its old view of smb.conf or of the database
        // answers the new name with failure.
        const struct {
            const char *what;
            const char *name;
            std::function<bool()> change;
        } cases[] = {
            {"smb.conf's nanoseconds alone", "x1",
             [&] { return in_place(text('1')) && stamp(KEST_SHARE_SMB_CONF, 1000, 200); }},
            {"smb.conf's inode alone", "x2",
             [&] {
                 std::ofstream(next) << text('2');
                 // The file is stamped with the 1000 s 200 ns the first case left, and the text
                 // has the same length, so after the rename only the inode differs.
                 return stamp(next.c_str(), 1000, 200) && ::rename(next.c_str(), KEST_SHARE_SMB_CONF) == 0;
             }},
            {"smb.conf's size alone", "x3",
             [&] { return in_place(text('3') + "\n") && stamp(KEST_SHARE_SMB_CONF, 1000, 200); }},
            {"smb.conf's seconds alone", "x4",
             [&] { return in_place(text('4') + "\n") && stamp(KEST_SHARE_SMB_CONF, 2000, 200); }},
            {"the database written in place", "x5", [] { return add_key(KEST_SHARE_DB_PATH, "X5"); }},
            {"the database renamed over", "x6",
             [&] {
                 std::error_code ec;
                 std::filesystem::copy_file(KEST_SHARE_DB_PATH, copy, ec);
                 // The copy gains "X6" and then replaces the database by rename, so the kept
                 // handle still refers to the old file while the path now names the new one.
                 return !ec && add_key(copy.c_str(), "X6") && ::rename(copy.c_str(), KEST_SHARE_DB_PATH) == 0;
             }},
        };
        // The baseline is 1000 s 100 ns. The cases then give 200 ns (nanoseconds only), a rename
        // at 200 ns (inode only), one byte more at 200 ns (size only) and 2000 s at that same size
        // (seconds only).
        REQUIRE(in_place(text('0')) && stamp(KEST_SHARE_SMB_CONF, 1000, 100));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // The code tells the stage and the case. For example, 302 means the third case, size
            // alone, was applied but x3 was not found.
            if (!kept()) return 100 + static_cast<int>(i);
            if (!cases[i].change()) return 200 + static_cast<int>(i);
            if (!found(cases[i].name)) return 300 + static_cast<int>(i);
        }
        // Another thread, and a child forked while the handle is kept, read
        // it as well; the parent's handle survives the child's exit.
        REQUIRE(kept());
        bool inThread = false;
        // The thread shares this process's kept handle and must still read through it.
        std::thread([&] { inThread = found("x6"); }).join();
        REQUIRE(inThread);
        const pid_t child = ::fork();
        if (child == 0) std::exit(found("x6") && found("s0") ? 0 : 1);
        int status = 0;
        REQUIRE(::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // After the child's exit, the parent still finds x6 and still holds the handle.
        REQUIRE(found("x6") && db_held());
        // A child that closed every descriptor first, with another file
        // opened under the kept handle's number, looks up a share on a page
        // the parent never read.
        std::string many = text('7');
        // Adds 300 sections, m100 to m399, so that the database holds many records beyond the few
        // read so far.
        for (int i = 100; i < 400; ++i) many += share_section("m" + std::to_string(i), "/volume1/m");
        REQUIRE(in_place(many) && kept());
        kest::Options closing;
        closing.close_other_fds = true;
        // The child answers 1 when either the open or the look-up of m250 fails, so only both
        // succeeding gives 0.
        const kest::Result closed = kest::run(kest::Call{[] {
                                                  const int fd = ::open(KEST_SHARE_SMB_CONF, O_RDONLY);
                                                  return fd >= 0 && found("m250") ? 0 : 1;
                                              }},
                                              closing);
        REQUIRE(closed.exit_code() == 0);
        REQUIRE(found("m250") && db_held());
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

TEST_F(ShareLookupSandbox, GetByNameAndByPath) {
    conf(share_section("Photo Box", "/volume1/a") + share_section("ab", "/volume1/ab"));
    auto r = sb().call([] {
        KESTSHARE *s = nullptr;
        // Name matching ignores case: "PHOTO box" finds "Photo Box", and the record carries the
        // stored spelling.
        REQUIRE(KESTShareGet("PHOTO box", &s) == 0);
        REQUIRE(std::strcmp(s->szName, "Photo Box") == 0);
        REQUIRE(KESTShareGet("nope", &s) == -1 && KLIBCErrorGet() == 0x1400);
        // A path look-up matches a share whose path is the given path or one of its parents.
        // "/volume1/ab/x" finds ab, "/volume1/a" finds Photo Box, and "/volume1/abc" finds
        // neither, since neither path is one of its parents.
        REQUIRE(KESTShareGetByAttrStr("/volume1/ab/x", KEST_SHARE_ATTR_STR_PATH, &s) == 0);
        REQUIRE(std::strcmp(s->szName, "ab") == 0);
        REQUIRE(KESTShareGetByAttrStr("/volume1/a", KEST_SHARE_ATTR_STR_PATH, &s) == 0);
        REQUIRE(std::strcmp(s->szName, "Photo Box") == 0);
        REQUIRE(KESTShareGetByAttrStr("/volume1/abc", KEST_SHARE_ATTR_STR_PATH, &s) == -1);
        REQUIRE(KLIBCErrorGet() == 0x1400);
        // An attribute kind of 2 and a 600-character name both fail with 0x0D00.
        REQUIRE(KESTShareGetByAttrStr("/volume1/ab", 2, &s) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTShareGet(std::string(600, 'a').c_str(), &s) == -1 && KLIBCErrorGet() == 0x0D00);
        KESTShareFree(s);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

// A read that meets a failure on its way answers what its rule gives and
// the code of what failed: an enumeration whose lock cannot be dropped
// still counts its names, a path look-up stopped by a record it cannot
// read is not told "no such share".
TEST_F(ShareLookupSandbox, AFailureOnTheWayLeavesItsOwnCode) {
    conf(share_section("a", "/volume1/a") + share_section("b", "/volume1/b"));
    const auto by_path = [](const char *path) {
        // Builds a reader for one path, so several cases can share the look-up and differ only in
        // the path.
        return [path] {
            KESTSHARE *s = nullptr;
            const int rc = KESTShareGetByAttrStr(path, KEST_SHARE_ATTR_STR_PATH, &s);
            KESTShareFree(s);
            return rc;
        };
    };
    const struct {
        const char *what;
        bool unlockFails;
        bool tornRecord;  // keyed after "A" and "B", so its case comes last
        std::function<int()> read;
        int want, code;
    } cases[] = {
        {"enumeration, unlock fails", true, false,
         [] {
             KLIB_SZ_LIST *l = KLIBCSzListAlloc(512);
             const int n = KESTShareEnum(&l, KEST_SHARE_ENUM_ALL);
             KLIBCSzListFree(l);
             return n;
         },
         2, 0x0500},
        {"get by name, unlock fails", true, false,
         [] {
             KESTSHARE *s = nullptr;
             const int rc = KESTShareGet("a", &s);
             KESTShareFree(s);
             return rc;
         },
         -1, 0x0500},
        {"get by path, unlock fails", true, false, by_path("/volume1/a/x"), -1, 0x0500},
        {"get by path, no share holds it", false, false, by_path("/volume1/z"), -1, 0x1400},
        {"get by path, a torn record before any match", false, true, by_path("/volume1/z"), -1, 0x4000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&c] {
            // The database made and current before anything fails.
            REQUIRE(found("a"));
            if (c.tornRecord) {
                KLIB_BDB *h = kestcore_bdb_open_owned(KEST_SHARE_DB_PATH, O_RDWR, 0, 0644);
                REQUIRE(h != nullptr);
                // The value "torn" is four bytes long. "/volume1/z" matches neither a nor b, so
                // the path look-up reaches this record before any match and must report 0x4000
                // instead of 0x1400.
                REQUIRE(KLIBCBdbSet(h, "S700", 5, "torn", 4) == 0);
                KLIBCBdbClose(h);
            }
            if (c.unlockFails) REQUIRE(kest::test::lose_unlock());
            // Presets a code outside the table, so a read that sets no code shows 0x7F00 instead
            // of passing on a code left from earlier.
            KLIBCErrorSet(0x7F00);  // no code of the table
            const int got = c.read();
            const int code = KLIBCErrorGet();
            // A wrong result comes back as 1000 plus that result. Otherwise a wrong code comes
            // back as itself, printed in hex by the check below.
            if (got != c.want) return 1000 + got;
            return code == c.code ? 0 : code;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << std::hex << r.value << r.err;
    }
}

TEST_F(ShareLookupSandbox, EnumerationFilters) {
    // The shares differ in volume kind (/volume1, /volumeUSB1, /volumeSATA1) and in the encryption
    // key. "usbdir" lies below the USB share's path.
    conf(share_section("plain", "/volume1/plain") + share_section("usb", "/volumeUSB1/usbshare") +
         share_section("usbdir", "/volumeUSB1/usbshare/dir") + share_section("sata", "/volumeSATA1/satashare") +
         share_section("locked", "/volume1/locked", "\tencryption=no\n") +
         share_section("open", "/volume1/open", "\tencryption=yes\n"));
    auto r = sb().call([] {
        const struct {
            int filter;
            std::set<std::string> want;
        } cases[] = {
            {0x1, {"plain", "usbdir"}},
            {0x2, {"usb"}},
            {0x4, {"sata"}},
            {0x1 | 0x2, {"plain", "usb", "usbdir"}},
            {0x100, {"locked"}},
            {0x200, {"open"}},
            {0x307, {"plain", "usb", "usbdir", "sata", "locked", "open"}},
            {0, {}},
            {0x308, {}},
        };
        for (const auto &c : cases) {
            KLIB_SZ_LIST *l = KLIBCSzListAlloc(512);
            // Clears the error code so that the 0x0D00 check for an empty result cannot be met by
            // a code left from an earlier case.
            KLIBCErrorSetFileLine(0, "", 0);
            const int n = KESTShareEnum(&l, c.filter);
            // A filter of 0 or 0x308 matches no share and must set 0x0D00.
            REQUIRE(n == static_cast<int>(c.want.size()));
            REQUIRE(names(l) == c.want);
            if (c.want.empty()) REQUIRE(KLIBCErrorGet() == 0x0D00);
            KLIBCSzListFree(l);
        }
        // Key order: the upper-cased names in byte order.
        KLIB_SZ_LIST *l = KLIBCSzListAlloc(512);
        REQUIRE(KESTShareEnum(&l, 0x307) == 6);
        // Upper-cased, the names are LOCKED, OPEN, PLAIN, SATA, USB and USBDIR. In byte order,
        // locked comes first and usbdir last, since USB is a prefix of USBDIR.
        REQUIRE(std::strcmp(KLIBCSzListGet(l, 0), "locked") == 0 && std::strcmp(KLIBCSzListGet(l, 5), "usbdir") == 0);
        KLIBCSzListFree(l);
        // usbdir sits below a USB share's path but does not count as on USB, as filter 0x1 showed.
        REQUIRE(KESTShareIsOnUSB("usb") == 1 && KESTShareIsOnUSB("usbdir") == 0);
        REQUIRE(KESTShareIsOnESATA("sata") == 1 && KESTShareIsOnESATA("plain") == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

// A child holds the share lock exclusively. A look-up in the parent must wait at least four
// seconds, fail with 0x0400, and succeed once the holder is killed and reaped.
TEST_F(ShareLookupSandbox, AnExclusiveHolderMakesReadersWaitAndFail) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        int ready[2];
        REQUIRE(::pipe(ready) == 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            if (KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX, 0) != 0) ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        char c;
        // Waiting for the byte ensures the lock is held before the timed look-up starts.
        REQUIRE(::read(ready[0], &c, 1) == 1);
        timespec t0{}, t1{};
        ::clock_gettime(CLOCK_MONOTONIC, &t0);
        KESTSHARE *s = nullptr;
        const int rc = KESTShareGet("a", &s);
        ::clock_gettime(CLOCK_MONOTONIC, &t1);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        REQUIRE(rc == -1 && KLIBCErrorGet() == 0x0400);
        REQUIRE(t1.tv_sec - t0.tv_sec >= 4);
        REQUIRE(KESTShareGet("a", &s) == 0);
        KESTShareFree(s);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

TEST_F(ShareLookupSandbox, RecordFromSectionWithAccountDatabases) {
    model("maxdisks=\"4\"\nsupportphoto=\"yes\"\n");
    conf("[global]\n\tworkgroup=HOME\n");
    auto r = sb().call([] {
        struct Case {
            const char *section;
            std::vector<std::pair<const char *, const char *>> keys;
            int fType;
            uint32_t attr;
            int browseable;
            int lenEncKey;
            const char *invalid;
        };
        // For example, invalid users "nobody,@users,nobody" keeps only "@users", while "forbidden"
        // replaces invalid users with "bob". Encryption yes, hide, show, no and maybe give 0x2,
        // 0x2, 0x3, 0x3 and 0x4. "hide" and "no" turn browseable off, and lenEncKey 16 is taken
        // only with encryption set. The photo share with show gets 0x30 and keeps 32. fileindex,
        // recycle bin and hide unreadable together give 0x140.
        const std::vector<Case> cases = {
            {"a", {{"path", "/v/a"}, {"invalid users", "nobody,@users,nobody"}, {"write list", "@users"}}, 4, 0, 1, 32,
             "@users"},
            {"a", {{"path", "/v/a"}, {"write list", "@users"}, {"read list", "@users"}}, 2, 0, 1, 32, ""},
            {"a", {{"path", "/v/a"}, {"read list", "@users,ghost"}, {"guest ok", "no"}, {"writeable", "no"}}, 1, 0,
             1, 32, ""},
            {"a", {{"path", "/v/a"}, {"guest ok", "yes"}, {"writeable", "yes"}}, 2, 0, 1, 32, ""},
            {"a", {{"path", "/v/a"}, {"guest ok", "yes"}, {"writeable", "no"}}, 1, 0, 1, 32, ""},
            {"a", {{"path", "/v/a"}, {"guest ok", "no"}, {"writeable", "no"}}, 4, 0, 1, 32, ""},
            {"a", {{"path", "/v/a"}}, 1, 0, 1, 32, ""},
            {"a", {{"path", "/v/a"}, {"forbidden", "bob"}, {"invalid users", "@users"}}, 1, 0, 1, 32, "bob"},
            {"a", {{"path", "/v/a"}, {"encryption", "yes"}, {"browseable", "no"}}, 1, 0x2, 1, 32, ""},
            {"a", {{"path", "/v/a"}, {"encryption", "hide"}}, 1, 0x2, 0, 32, ""},
            {"a", {{"path", "/v/a"}, {"encryption", "show"}, {"browseable", "no"}}, 1, 0x3, 1, 32, ""},
            {"a", {{"path", "/v/a"}, {"encryption", "no"}, {"lenEncKey", "16"}}, 1, 0x3, 0, 16, ""},
            {"a", {{"path", "/v/a"}, {"encryption", "maybe"}, {"autodecrypt", "yes"}, {"lenEncKey", "16"}}, 1, 0x4, 1,
             16, ""},
            {"a", {{"path", "/v/a"}, {"lenEncKey", "16"}}, 1, 0, 1, 32, ""},
            {"photo", {{"path", "/v/photo"}, {"encryption", "show"}, {"lenEncKey", "16"}}, 1, 0x30, 1, 32, ""},
            {"a", {{"path", "/v/a"}, {"fileindex", "yes"}, {"enable recycle bin", "yes"}, {"hide unreadable", "Yes"}},
             1, 0x140, 1, 32, ""},
        };
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case &c = cases[i];
            KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
            for (const auto &[k, v] : c.keys) KLIBCSzHashSetValue(&h, k, v);
            KESTSHARE *s = ShareAllocFromConf(c.section, h);
            KLIBCSzHashFree(h);
            if (!s || s->fType != c.fType || s->attr != c.attr || s->browseable != c.browseable ||
                s->lenEncKey != c.lenEncKey || std::strcmp(s->szInvalidUsers, c.invalid) != 0)
                return 1000 + static_cast<int>(i);
            KESTShareFree(s);
        }
        KLIB_SZ_HASH *empty = KLIBCSzHashAlloc(512);
        // A section with no keys at all, so no path, gives no record and 0x0D00.
        REQUIRE(ShareAllocFromConf("a", empty) == nullptr && KLIBCErrorGet() == 0x0D00);
        KLIBCSzHashFree(empty);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    // Several cases set neither guest ok nor writeable, and the log must hold the line that this
    // produces.
    EXPECT_FALSE(kest::appliance::log_matching(sb(), "unknown error!! guest ok = NULL, writeable = NULL").empty());
}

TEST_F(ShareLookupSandbox, NameClassesAreReadOncePerProcess) {
    model("maxdisks=\"4\"\nsupportweb=\"yes\"\nsupportmediaservice=\"yes\"\n");
    auto r = sb().call([] {
        const struct {
            const char *name;
            int cls;
        } cases[] = {{"satashare1", 0x12}, {"satabackup", 0x12}, {"usbshare1-1", 0x0A}, {"usbbackup", 0x0A},
                     {"homes", 0x02},      {"global", 0x02},     {"a@b", 0x02},         {"@a@", 0},
                     {"web", 0x01},        {"music", 0x01},      {"video", 0x01},       {"photo", 0},
                     {"Web", 0},           {"plain", 0}};
        // Classes by name: sata names 0x12, usb names 0x0A, homes, global and a name with an inner
        // "@" 0x02, and web, music and video 0x01 under this model. photo, "Web" and plain give 0,
        // so the match is case-sensitive.
        for (const auto &c : cases)
            if (ShareNameClassGet(c.name) != c.cls) return 1000 + ShareNameClassGet(c.name);
        KLIBCErrorSet(0);
        REQUIRE(ShareNameClassGet(nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // Read once: a later change is not seen by this process ...
        std::ofstream(KLIB_INFO_DEFAULTS_FILE) << "maxdisks=\"4\"\nsupportweb=\"no\"\n";
        // The defaults file now turns web off, yet this process still gives 0x01 for web.
        REQUIRE(ShareNameClassGet("web") == 0x01);
        // ... but a new process reads it afresh.
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    r = sb().call([] {
        // A new process reads the changed defaults, so web now gives 0.
        REQUIRE(ShareNameClassGet("web") == 0);
        REQUIRE(ShareNameClassGet("plain") == 0);
        int cls = -5;
        // The external check returns 1 and writes the class through cls, 0x0A here, replacing the
        // -5.
        REQUIRE(KESTShareNameIsExternal("usbshare1", &cls) == 1 && cls == 0x0A);
        std::ofstream(KLIB_INFO_DEFAULTS_FILE) << "supportweb=\"no\"\n";
        REQUIRE(ShareNameClassGet("plain") == 0x08);  // no maxdisks: a model without internal disks
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
}

TEST_F(ShareLookupSandbox, PathHelpers) {
    sb().mkdir("/volume1/d");
    sb().write("/volume1/f", "");
    auto r = sb().call([] {
        // Folder state is 1 for a directory and 0 for a plain file or a missing path. A relative
        // path fails with 0x0D00.
        REQUIRE(KESTShareCheckFolderState("/volume1/d") == 1);
        REQUIRE(KESTShareCheckFolderState("/volume1/f") == 0);
        REQUIRE(KESTShareCheckFolderState("/volume1/none") == 0);
        REQUIRE(KESTShareCheckFolderState("volume1/d") == -1 && KLIBCErrorGet() == 0x0D00);
        char out[128];
        // The volume path is the top directory for /volumeN paths. For a USB path it also keeps
        // the share level, "/volumeUSB2/usbshare".
        REQUIRE(KESTShareVolPathGet("/volume1/d/x", out, sizeof out) == 0 && std::strcmp(out, "/volume1") == 0);
        REQUIRE(KESTShareVolPathGet("/volumeUSB2/usbshare/x", out, sizeof out) == 0);
        REQUIRE(std::strcmp(out, "/volumeUSB2/usbshare") == 0);
        // A path under no volume fails with 0xBE00, and a zero-length buffer fails with 0x0D00.
        REQUIRE(KESTShareVolPathGet("/tmp/x", out, sizeof out) == -1 && KLIBCErrorGet() == 0xBE00);
        REQUIRE(KESTShareVolPathGet("/volume1", out, 0) == -1 && KLIBCErrorGet() == 0x0D00);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
}
