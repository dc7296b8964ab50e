// NFS export rules: written here, read back through the export-entry
// library's stand-in laid in at the path the system loads.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestrewrite.hpp"
#include "kestrun.hpp"
#include "kestshare.h"
#include "killpoint.hpp"
#include "sandbox_fixture.hpp"
#include "testsupport.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;

namespace {

// The exports file most tests write and read; read_back takes its file as an argument, so the map
// file and /etc/exports.other are read the same way.
const char *const kFile = "/etc/exports";

// Plain copy of one KEST_NFS_CLIENT, so a read-back chain can be compared with a vector; in these
// tests squash 0, 1 and 2 are accepted and 3 is refused.
struct Client {
    std::string host;
    int writable, squash, sync;
};

// A rule in the caller's memory (freed by the caller with rule_free).
KEST_NFS_RULE *make_rule(const std::string &path, const std::vector<Client> &clients) {
    // calloc zeroes the rule, so pClient starts null and the first client prepended ends the
    // chain.
    auto *r = static_cast<KEST_NFS_RULE *>(std::calloc(1, sizeof(KEST_NFS_RULE)));
    std::snprintf(r->szPath, sizeof r->szPath, "%s", path.c_str());
    // Walking the clients backwards while prepending each one leaves the chain in vector order:
    // for {h1, h2}, h2 is linked first and h1 goes in front of it, giving h1 -> h2.
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        auto *c = static_cast<KEST_NFS_CLIENT *>(std::calloc(1, sizeof(KEST_NFS_CLIENT)));
        std::snprintf(c->szHost, sizeof c->szHost, "%s", it->host.c_str());
        c->writable = it->writable;
        c->squash = it->squash;
        c->sync = it->sync;
        c->pNext = r->pClient;
        r->pClient = c;
    }
    return r;
}

// Takes a null rule: the loop then starts at nullptr and free(nullptr) does nothing.
void rule_free(KEST_NFS_RULE *r) {
    for (KEST_NFS_CLIENT *c = r ? r->pClient : nullptr; c;) {
        // pNext is saved before the free, since c cannot be read once freed.
        KEST_NFS_CLIENT *n = c->pNext;
        std::free(c);
        c = n;
    }
    std::free(r);
}

// The clients of a path's rule as read back, in the order the reader gives.
std::vector<Client> read_back(const char *file, const char *path, int *rc) {
    // r starts null so a get that finds no rule or fails leaves no chain to walk; rc comes back as
    // 1 when a rule was found, 0 when none was and -1 on bad input, as the tests below check.
    KEST_NFS_RULE *r = nullptr;
    *rc = KESTNFSRuleGet(file, path, &r);
    std::vector<Client> out;
    // Each client is copied out in the order the chain holds it before the library's rule is
    // released.
    for (KEST_NFS_CLIENT *c = r ? r->pClient : nullptr; c; c = c->pNext)
        out.push_back({c->szHost, c->writable, c->squash, c->sync});
    // This rule was allocated by the library, so it is given back with KESTNFSRuleFree and not
    // rule_free.
    KESTNFSRuleFree(r);
    return out;
}

bool operator==(const Client &a, const Client &b) {
    return a.host == b.host && a.writable == b.writable && a.squash == b.squash && a.sync == b.sync;
}

}  // namespace

// Before each sandbox starts, the file at KEST_EXPORTENT_STANDIN_LIB is written with mode 0755 to
// KEST_NFS_EXPORTENT_LIB, the path the library opens with dlopen to read existing entries.
class NfsRuleSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().write(KEST_NFS_EXPORTENT_LIB, kest::testing::read_file(KEST_EXPORTENT_STANDIN_LIB), 0755);
    }
    // rfind(prefix, 0) == 0 is a prefix test, so any file in /etc whose name starts with exports.
    // or exports_map. counts as left over, including one a test wrote itself.
    bool no_temp_left() {
        for (const std::string &n : sb().list("/etc"))
            if (n.rfind("exports.", 0) == 0 || n.rfind("exports_map.", 0) == 0) return false;
        return true;
    }
};

// Each row maps one client's fields to its written options: writable 1 gives rw and 0 gives ro,
// sync 1 gives sync and 0 async, squash 0 gives no_root_squash with anonuid=0, squash 1
// root_squash with anonuid=1024, squash 2 root_squash with anonuid=1025; anongid is 100 whenever
// squash is 1 or 2.
TEST_F(NfsRuleSandbox, EachClientSettingIsWrittenAndReadBack) {
    const struct {
        Client client;
        const char *options;
    } cases[] = {
        {{"*", 1, 0, 1}, "rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0"},
        {{"10.0.0.0/8", 0, 0, 1}, "ro,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0"},
        {{"host?.lan", 1, 1, 0}, "rw,async,no_wdelay,root_squash,insecure_locks,anonuid=1024,anongid=100"},
        {{"@trusted", 0, 2, 1}, "ro,sync,no_wdelay,root_squash,insecure_locks,anonuid=1025,anongid=100"},
        {{"fe80::1/64", 1, 2, 0}, "rw,async,no_wdelay,root_squash,insecure_locks,anonuid=1025,anongid=100"},
    };
    for (const auto &c : cases) {
        // The file is removed so each row writes a new file, which begins with a newline before
        // its one entry.
        if (sb().exists(kFile)) sb().remove(kFile);
        auto r = sb().call([&] {
            KEST_NFS_RULE *rule = make_rule("/volume1/a", {c.client});
            const int set = KESTNFSExportsEntrySet(kFile, "/volume1/a", rule);
            // The rule is freed before the REQUIRE, so it is freed whichever way the check goes.
            rule_free(rule);
            REQUIRE(set == 0);
            int rc = 0;
            REQUIRE(read_back(kFile, "/volume1/a", &rc) == std::vector<Client>{c.client});
            REQUIRE(rc == 1);
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << c.client.host;
        // Path, a tab, the host as given, then the options in parentheses; no newline follows the
        // last entry.
        EXPECT_EQ(sb().read(kFile), "\n/volume1/a\t" + c.client.host + "(" + c.options + ")");
    }
}

// /VOLUME1/A is dropped along with /volume1/a, so matching ignores case; the comment line is
// dropped, the two clients on one line become tab-separated, sync and no_wdelay are added after rw
// or ro, and a client with no squash option gets root_squash with anonuid and anongid 65534.
TEST_F(NfsRuleSandbox, RewriteDropsThePathInAnyCaseAndKeepsTheRestInOrder) {
    // Options the system never writes itself pass through as they were read.
    sb().write(kFile,
               "# made by hand\n"
               "/volume1/b\t*(rw,sync,crossmnt,fsid=7,no_root_squash,anonuid=0,anongid=0)\n"
               "/volume1/a\t*(rw)\n"
               "/VOLUME1/A\t10.0.0.1(ro)\n"
               "/volume1/c\t@g(ro,all_squash,squash_uids=0-15,20,anonuid=3,anongid=4) h1(rw,insecure,noacl)\n"
               "/volume1/b\th2(rw,nohide,subtree_check,mountpoint=/m)\n",
               0640, 12, 34);
    // After the removal the path reads back with no clients and rc 0, the not-found value.
    auto r = sb().call([] {
        REQUIRE(KESTNFSExportsEntryRemove(kFile, "/volume1/a") == 0);
        int rc = 0;
        REQUIRE(read_back(kFile, "/volume1/a", &rc).empty() && rc == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(sb().read(kFile),
              "\n/volume1/b\t*(rw,sync,no_wdelay,crossmnt,no_root_squash,fsid=7,anonuid=0,anongid=0)"
              "\n/volume1/c\t@g(ro,sync,no_wdelay,root_squash,all_squash,squash_uids=0-15,20,anonuid=3,anongid=4)"
              "\th1(rw,sync,no_wdelay,insecure,root_squash,noacl,anonuid=65534,anongid=65534)"
              "\n/volume1/b\th2(rw,sync,no_wdelay,nohide,root_squash,subtree_check,mountpoint=/m,"
              "anonuid=65534,anongid=65534)");
    // The write at the top gave mode 0640, uid 12 and gid 34; the rewritten file must keep all
    // three.
    const struct stat st = sb().lstat(kFile);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 12u);
    EXPECT_EQ(st.st_gid, 34u);
    // No exports.* temporary file may remain in /etc after the rewrite.
    EXPECT_TRUE(no_temp_left());
}

// Both /volume1/a lines, first and last, are dropped and the new rule is written once, at the end,
// after /volume1/b.
TEST_F(NfsRuleSandbox, ARuleReplacesItsPathsEntriesAtTheEnd) {
    sb().write(kFile, "/volume1/a *(ro)\n/volume1/b *(rw)\n/volume1/a h(rw)\n");
    auto r = sb().call([] {
        KEST_NFS_RULE *rule = make_rule("/volume1/a", {{"h1", 1, 0, 1}, {"h2", 0, 1, 1}});
        const int set = KESTNFSExportsEntrySet(kFile, "/volume1/a", rule);
        rule_free(rule);
        REQUIRE(set == 0);
        int rc = 0;
        // Each client goes to the front of the chain as it is read.
        const std::vector<Client> want = {{"h2", 0, 1, 1}, {"h1", 1, 0, 1}};
        // The file holds h1 then h2, as in the chain, but they come back reversed.
        REQUIRE(read_back(kFile, "/volume1/a", &rc) == want && rc == 1);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(sb().read(kFile),
              "\n/volume1/b\t*(rw,sync,no_wdelay,root_squash,anonuid=65534,anongid=65534)"
              "\n/volume1/a\th1(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)"
              "\th2(ro,sync,no_wdelay,root_squash,insecure_locks,anonuid=1024,anongid=100)");
}

TEST_F(NfsRuleSandbox, SpecialCharactersOfThePathAreWrittenInOctal) {
    auto r = sb().call([] {
        KEST_NFS_RULE *rule = make_rule("/volume1/my share#\"\\", {{"*", 1, 0, 1}});
        // The rule's own szPath is passed as the target path, so both hold the same text.
        const int set = KESTNFSExportsEntrySet(kFile, rule->szPath, rule);
        rule_free(rule);
        REQUIRE(set == 0);
        int rc = 0;
        // Reading back by the unescaped path finds the entry, so the reader decodes the octal
        // escapes.
        REQUIRE(read_back(kFile, "/volume1/my share#\"\\", &rc).size() == 1 && rc == 1);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(sb().read(kFile).substr(0, 39), "\n/volume1/my\\040share\\043\\042\\134\t*(rw,");
}

// A set fails as a whole when any client is bad: -1, error 0x0D00, and the file byte for byte as
// before.
TEST_F(NfsRuleSandbox, ClientsThatAreNoHostWriteNothing) {
    const std::string before = "/volume1/a\t*(ro)\n";
    // Hosts that are empty, hold spaces, tabs, newlines, quotes, parentheses, commas or
    // backslashes, begin with # or -, have a prefix length past 32 or 128 or not a number, repeat
    // :: or are a bare @ or a path.
    const char *const bad[] = {
        "",          "a b",          "h(rw)",          "h\n/volume1 *(rw,no_root_squash)",
        "#",         "a\"b",         "-o",             "10.0.0.1/33",
        "::1/129",   "10.0.0.1/x",   "1::2::3",        "@",
        "@a,b",      "/volume1",     "h\t*",           "a\\b",
    };
    for (const char *host : bad) {
        sb().write(kFile, before);
        auto r = sb().call([&] {
            // The bad host comes after a good one, so a good client cannot be written alone.
            KEST_NFS_RULE *rule = make_rule("/volume1/a", {{"ok", 1, 0, 1}, {host, 1, 0, 1}});
            // The error is cleared first so the 0x0D00 checked below comes from this call.
            KLIBCErrorSetFileLine(0, "", 0);
            const int set = KESTNFSExportsEntrySet(kFile, "/volume1/a", rule);
            rule_free(rule);
            REQUIRE(set == -1 && KLIBCErrorGet() == 0x0D00);
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << host;
        EXPECT_EQ(sb().read(kFile), before) << host;
    }
    EXPECT_TRUE(no_temp_left());
    // A host that fills its whole buffer has no end and is refused too; so are
    // a squash value of no meaning and a path outside the volumes.
    auto r = sb().call([] {
        KEST_NFS_RULE *rule = make_rule("/volume1/a", {{"h", 1, 0, 1}});
        // memset leaves szHost with no terminator at all.
        std::memset(rule->pClient->szHost, 'a', sizeof rule->pClient->szHost);
        REQUIRE(KESTNFSExportsEntrySet(kFile, "/volume1/a", rule) == -1);
        std::strcpy(rule->pClient->szHost, "h");
        rule->pClient->squash = 3;
        REQUIRE(KESTNFSExportsEntrySet(kFile, "/volume1/a", rule) == -1);
        rule->pClient->squash = 0;
        // The path is taken from rule->szPath, not from the target argument: one outside /volume
        // or with a . or .. component is refused.
        for (const char *path : {"/etc/shadow", "/volume1/../etc", "/volume1/a/..", "/volume1/./a"}) {
            std::strcpy(rule->szPath, path);
            REQUIRE(KESTNFSExportsEntrySet(kFile, "/volume1/a", rule) == -1);
        }
        // ..a and .b are plain names, not dot components, so this path is accepted.
        std::strcpy(rule->szPath, "/volume1/..a/.b");
        REQUIRE(KESTNFSExportsEntrySet(kFile, "/volume1/x", rule) == 0);
        rule_free(rule);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    // The target /volume1/x had no entries to drop, so /volume1/a stays, rewritten with its
    // defaults, and the new line carries the rule's own path.
    EXPECT_EQ(sb().read(kFile),
              "\n/volume1/a\t*(ro,sync,no_wdelay,root_squash,anonuid=65534,anongid=65534)"
              "\n/volume1/..a/.b\th(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)");
}

TEST_F(NfsRuleSandbox, BadArgumentsAndAMissingLibrary) {
    sb().write(kFile, "/volume1/a\t*(rw)\n");
    auto r = sb().call([] {
        KEST_NFS_RULE *rule = nullptr;
        // /tmp/a is not a volume path.
        REQUIRE(KESTNFSRuleGet(kFile, "/tmp/a", &rule) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTNFSRuleGet("", "/volume1/a", &rule) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTNFSExportsFileRewrite(kFile, "/tmp/a", nullptr) == -1 && KLIBCErrorGet() == 0x0D00);
        // A null file name also fails; the error code is not checked here.
        REQUIRE(KESTNFSExportsFileRewrite(nullptr, "/volume1/a", nullptr) == -1);
        REQUIRE(KESTNFSRuleChangePath(kFile, "/volume1/a", "/tmp/b") == -1 && KLIBCErrorGet() == 0x0D00);
        // /volume counts as a volume path while /volum does not; empty and null strings give 0.
        REQUIRE(KESTNFSIsVolumePath("/volume") == 1 && KESTNFSIsVolumePath("") == 0 &&
                KESTNFSIsVolumePath(nullptr) == 0 && KESTNFSIsVolumePath("/volum") == 0);
        // A volume path with no entry is no error: 0, and the rule stays null.
        REQUIRE(KESTNFSRuleGet(kFile, "/volume1/zz", &rule) == 0 && rule == nullptr);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    // Each message, spelled as the library logs it, must appear exactly once.
    EXPECT_EQ(log_matching(sb(), "Bad paramters: szTargetPath=/tmp/a").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "Bad Parameters").size(), 1u);

    // With the library gone, anything that has to read existing entries fails.
    sb().remove(KEST_NFS_EXPORTENT_LIB);
    r = sb().call([] {
        KEST_NFS_RULE *rule = nullptr;
        REQUIRE(KESTNFSRuleGet(kFile, "/volume1/a", &rule) == -1);
        // Nothing can be copied without the reader: the file stays.
        REQUIRE(KESTNFSExportsEntryRemove(kFile, "/volume1/a") == -1);
        KEST_NFS_SETEXPORTENT_FN s;
        KEST_NFS_GETEXPORTENT_FN g;
        KEST_NFS_ENDEXPORTENT_FN e;
        REQUIRE(KESTNFSDlOpenFunc(&s, &g, &e) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(sb().read(kFile), "/volume1/a\t*(rw)\n");
    // Three calls failed to open the library above, and three dlopen lines are expected.
    EXPECT_EQ(log_matching(sb(), "dlopen failed. error = (").size(), 3u);

    // A new file needs no reader.
    sb().remove(kFile);
    // With no file, there are no existing entries to read, so the set succeeds and creates the
    // file with mode 0644.
    r = sb().call([] {
        KEST_NFS_RULE *rule = make_rule("/volume1/a", {{"*", 1, 0, 1}});
        const int set = KESTNFSExportsEntrySet(kFile, "/volume1/a", rule);
        rule_free(rule);
        return set;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(sb().read(kFile), "\n/volume1/a\t*(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)");
    EXPECT_EQ(sb().lstat(kFile).st_mode & 07777, 0644u);

    // A library without the entry points is let go again.
    Dl_info info{};
    // dladdr names the file of the loaded library that holds cos; copied to the library path, it
    // opens but lacks the looked-up entry points.
    ASSERT_NE(::dladdr(reinterpret_cast<void *>(&::cos), &info), 0);
    sb().write(KEST_NFS_EXPORTENT_LIB, kest::testing::read_file(info.dli_fname), 0755);
    r = sb().call([] {
        KEST_NFS_SETEXPORTENT_FN s;
        KEST_NFS_GETEXPORTENT_FN g;
        KEST_NFS_ENDEXPORTENT_FN e;
        REQUIRE(KESTNFSDlOpenFunc(&s, &g, &e) == -1);
        // RTLD_NOLOAD gives null unless the library is still loaded, so null shows
        // KESTNFSDlOpenFunc closed it after dlsym failed.
        void *h = ::dlopen(KEST_NFS_EXPORTENT_LIB, RTLD_LAZY | RTLD_NOLOAD);
        REQUIRE(h == nullptr);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(log_matching(sb(), "dlsym failed. error=(").size(), 1u);
}

// The old path's clients move to /volume2/new, replacing its stale entry; a client with no sync
// option reads back as sync 1, and root_squash with anonuid=1025 as squash 2.
TEST_F(NfsRuleSandbox, APathChangeMovesTheRuleWithoutDuplicates) {
    sb().write(kFile, "/volume1/old\th1(rw,no_root_squash) h2(ro,root_squash,anonuid=1025)\n"
                      "/volume1/keep\t*(rw)\n/volume2/new\tstale(rw)\n");
    auto r = sb().call([] {
        REQUIRE(KESTNFSRuleChangePath(kFile, "/volume1/old", "/volume2/new") == 0);
        int rc = 0;
        REQUIRE(read_back(kFile, "/volume1/old", &rc).empty() && rc == 0);
        // Read in reverse, written in chain order: reversed once more.
        const std::vector<Client> want = {{"h1", 1, 0, 1}, {"h2", 0, 2, 1}};
        REQUIRE(read_back(kFile, "/volume2/new", &rc) == want && rc == 1);
        // No rule, nothing to move.
        REQUIRE(KESTNFSRuleChangePath(kFile, "/volume1/none", "/volume1/other") == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    // /volume2/new goes at the end with its clients in the reverse of the old line's order, h2
    // then h1.
    EXPECT_EQ(sb().read(kFile),
              "\n/volume1/keep\t*(rw,sync,no_wdelay,root_squash,anonuid=65534,anongid=65534)"
              "\n/volume2/new\th2(ro,sync,no_wdelay,root_squash,insecure_locks,anonuid=1025,anongid=100)"
              "\th1(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)");
    // A /volume2 path is not written to the map, so no map file appears.
    EXPECT_FALSE(sb().exists(KEST_NFS_EXPORTS_MAP_FILE));
}

// A rule read from another file than /etc/exports moves within that file:
// /etc/exports keeps its own rule of the old path and gets none from it.
TEST_F(NfsRuleSandbox, APathChangeInAnotherFileWritesThatFile) {
    // This name begins with exports., so no_temp_left would count it; this test does not call it.
    const char *other = "/etc/exports.other";
    sb().write(kFile, "/volume1/old\tmine(rw)\n");
    sb().write(other, "/volume1/old\th1(rw,no_root_squash)\n");
    auto r = sb().call([other] {
        REQUIRE(KESTNFSRuleChangePath(other, "/volume1/old", "/volume1/new") == 0);
        int rc = 0;
        REQUIRE(read_back(other, "/volume1/old", &rc).empty() && rc == 0);
        const std::vector<Client> moved = {{"h1", 1, 0, 1}};
        REQUIRE(read_back(other, "/volume1/new", &rc) == moved);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    // /etc/exports is byte for byte as written: its own /volume1/old line is still there.
    EXPECT_EQ(sb().read(kFile), "/volume1/old\tmine(rw)\n");
    EXPECT_FALSE(sb().exists(KEST_NFS_EXPORTS_MAP_FILE));
}

// KESTNFSRuleSet takes no file name and writes /etc/exports; a /volumeUSB or /volumeSATA path is
// written to the map as well, a /volume1 path is not.
TEST_F(NfsRuleSandbox, ExternalVolumesAreAlsoWrittenToTheMap) {
    const struct {
        const char *path;
        bool map;
    } cases[] = {{"/volume1/a", false}, {"/volumeUSB1/usbshare", true}, {"/volumeSATA1/satashare", true}};
    for (const auto &c : cases) {
        // Both files are emptied so each case starts with no entries in either.
        sb().write(kFile, "");
        sb().write(KEST_NFS_EXPORTS_MAP_FILE, "");
        auto r = sb().call([&] {
            KEST_NFS_RULE *rule = make_rule(c.path, {{"*", 0, 0, 0}});
            const int set = KESTNFSRuleSet(c.path, rule);
            rule_free(rule);
            REQUIRE(set == 0);
            int rc = 0;
            REQUIRE(read_back(kFile, c.path, &rc).size() == 1);
            REQUIRE(read_back(KEST_NFS_EXPORTS_MAP_FILE, c.path, &rc).size() == (c.map ? 1u : 0u));
            // And a null rule takes it out of both again.
            REQUIRE(KESTNFSRuleSet(c.path, nullptr) == 0);
            REQUIRE(read_back(kFile, c.path, &rc).empty() && read_back(KEST_NFS_EXPORTS_MAP_FILE, c.path, &rc).empty());
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << c.path;
    }
}

// An administrator's edit of /etc/exports (sed -i, an editor's rename, a
// shell's >>) made between a rule's read and its rename, before each of its
// first renames: within the bound the rule is written on the file as the
// administrator left it; past it the call fails (0x2800, logged) and the
// file is exactly the administrator's. No edit is lost either way.
TEST_F(NfsRuleSandbox, AnEditByHandMeanwhileIsNeverLost) {
    const std::string before = "/volume1/b\t*(rw)\n";
    const struct {
        const char *name;
        int kind;
    } edits[] = {{"sed -i", 0}, {"an editor's rename", 1}, {">>", 2}};
    // The log is kept across loop rounds, so the give-up message count grows by one at each 5-edit
    // round: 1, 2, then 3.
    std::size_t gaveUp = 0;
    for (const auto &e : edits) {
        for (const int count : {1, 4, 5}) {
            SCOPED_TRACE(std::string(e.name) + ", " + std::to_string(count) + " edits");
            sb().write(kFile, before);
            auto r = sb().call([kind = e.kind, count] {
                int renames = 0;
                // Each edit's success is ANDed into edited, so one failed edit shows at the
                // REQUIRE.
                bool edited = true;
                kest::test::set_rewrite_hook([&](kest::RewriteStep step, const char *path) {
                    // Returning 0 lets the step go on; only the first count renames of
                    // /etc/exports get an edit.
                    if (step != kest::RewriteStep::kRename || std::strcmp(path, kFile) != 0 || renames >= count)
                        return 0;
                    // renames++ numbers the added lines admin0, admin1 and so on, in the order the
                    // edits happen.
                    const std::string line = "/volume1/admin" + std::to_string(renames++) + "\t*(ro)";
                    if (kind == 0) {
                        // sed's $a appends the line after the file's last line.
                        edited = kest::run(kest::Argv{{"/bin/sed", "-i", "$a " + line, kFile}})
                                     .ok(kest::Policy::AnyNonZeroFails) && edited;
                    } else if (kind == 1) {
                        // An editor's way: the whole new text goes to a swap file, which is then
                        // renamed over /etc/exports.
                        const std::string text = kest::testing::read_file(kFile) + line + "\n";
                        kest::testing::write_file("/etc/exports.swp", text);
                        edited = ::rename("/etc/exports.swp", kFile) == 0 && edited;
                    } else {
                        // >> appends to the existing file in place.
                        edited = kest::run(kest::Shell{"echo '" + line + "' >> /etc/exports"})
                                     .ok(kest::Policy::AnyNonZeroFails) && edited;
                    }
                    return 0;
                });
                KEST_NFS_RULE *rule = make_rule("/volume1/a", {{"*", 1, 0, 1}});
                const int set = KESTNFSExportsEntrySet(kFile, "/volume1/a", rule);
                rule_free(rule);
                // The hook is removed right after the set, before any check, so no later call in
                // this child is edited.
                kest::test::set_rewrite_hook(nullptr);
                REQUIRE(edited && renames == count);
                // 2 means the set gave up with KLIB_ERR_RENAME_FAILED; 3 means any other failure.
                if (set != 0) return KLIBCErrorGet() == KLIB_ERR_RENAME_FAILED ? 2 : 3;
                return 1;
            });
            ASSERT_TRUE(r.exited) << r.err;
            const std::string now = sb().read(kFile);
            // Every edit made must be in the file, whether the set succeeded or gave up.
            for (int i = 0; i < count; ++i)
                EXPECT_NE(now.find("/volume1/admin" + std::to_string(i) + "\t"), std::string::npos) << now;
            // 1 and 4 edits are within the bound: the set succeeds and its rule is in the file; 5
            // is past it.
            if (count < 5) {
                EXPECT_EQ(r.value, 1);
                EXPECT_NE(now.find("/volume1/a\t*(rw"), std::string::npos) << now;
            } else {
                EXPECT_EQ(r.value, 2);
                std::string byHand = before;
                for (int i = 0; i < count; ++i) byHand += "/volume1/admin" + std::to_string(i) + "\t*(ro)\n";
                EXPECT_EQ(now, byHand);
                EXPECT_EQ(log_matching(sb(), "/etc/exports changed while it was rewritten").size(), ++gaveUp);
            }
            EXPECT_TRUE(no_temp_left());
        }
    }
}

// A path change held before its rename, having read the rule it moves,
// while another writer sets a rule for the old path: the other waits for
// the change's lock, and both rules stand afterwards.
TEST_F(NfsRuleSandbox, TwoWritersAtOnceKeepBothRules) {
    // The first exit code tells where it stopped: 1000 plus the code if the change was never held,
    // 2000 or 3000 plus the code if a child failed, 4000 if the set never waited.
    sb().write(kFile, "/volume1/old\th1(rw,no_root_squash)\n/volume1/keep\t*(rw)\n");
    auto r = sb().call([] {
        kest::test::HeldChild change({"rename", kFile, 1}, [] {
            return KESTNFSRuleChangePath(kFile, "/volume1/old", "/volume1/new") == 0 ? 0 : 1;
        });
        if (!change.held()) return 1000 + change.wait();
        // Held at its lock; on its way to the end when it takes none.
        kest::test::HeldChild set({"flock_ex", nullptr, 1}, [] {
            KEST_NFS_RULE *rule = make_rule("/volume1/old", {{"h9", 0, 0, 1}});
            const int rc = KESTNFSRuleSet("/volume1/old", rule);
            rule_free(rule);
            return rc == 0 ? 0 : 1;
        });
        // waited is kept and checked only at the end, so both children are still released and
        // waited on.
        const bool waited = set.held();
        // The change is let go and waited for before the set is let go.
        change.go();
        if (const int c = change.wait(); c != 0) return 2000 + c;
        set.go();
        if (const int s = set.wait(); s != 0) return 3000 + s;
        return waited ? 0 : 4000;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // Read back in a new call: /volume1/new has the moved h1, /volume1/old has the set's h9 and
    // /volume1/keep is still there.
    auto back = sb().call([] {
        int rc = 0;
        const std::vector<Client> moved = {{"h1", 1, 0, 1}}, set = {{"h9", 0, 0, 1}};
        REQUIRE(read_back(kFile, "/volume1/new", &rc) == moved);
        REQUIRE(read_back(kFile, "/volume1/old", &rc) == set);
        REQUIRE(read_back(kFile, "/volume1/keep", &rc).size() == 1);
        return 0;
    });
    ASSERT_TRUE(back.exited) << back.err;
    EXPECT_EQ(back.value, 0) << sb().read(kFile);
    EXPECT_TRUE(no_temp_left());
}
