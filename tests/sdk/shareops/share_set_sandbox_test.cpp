// Making, changing, renaming, moving and deleting shares: smb.conf as Samba
// reads it, the plug-in runs, the keys and neighbours that name a share,
// folders on two volumes, hostile paths and failures part way.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kestrun.hpp"
#include "share/share_build_internal.h"
#include "shareops/share_change_peers.h"
#include "share_fixture.hpp"

namespace {

using kest::sdk::share::change_peers;
using kest::sdk::share::EncRequest;
using kest::sdk::share::VolFacts;

constexpr char kPeers[] = "/tmp/peers";
constexpr char kPlugins[] = "/tmp/plugins";

// What the neighbouring modules were asked, one line each, in the sandbox.
void note(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::ofstream(kPeers, std::ios::app) << line << "\n";
}
const char *s(const char *p) { return p ? p : "-"; }

// Knobs the test process sets before a call (the child inherits them).
int g_fail_move_step = 0;       // a move of this step fails
bool g_fail_usbcopy_set = false;

int vol_info(const char *path, VolFacts *out) {
    // /volume8 is mounted read-only; every other volume is usable.
    out->valid = 1;
    out->writable = std::strncmp(path, "/volume8", 8) != 0;
    out->type = 1;
    return 0;
}
std::string volume_of(const std::string &p) { return p.substr(0, p.find('/', 1)); }
std::string tmp_of(const std::string &dst) { return volume_of(dst) + "/@tmp/" + dst.substr(dst.rfind('/') + 1); }
int sh(const std::vector<std::string> &argv) { return kest::run(kest::Argv{argv}).exit_code(); }

// The share move as its steps do it, copying with cp -a.
int fake_move(const char *src, const char *dst, int step, KEST_COPY_OPTIONS *) {
    note("move %s %s %d", s(src), s(dst), step);
    if (step == g_fail_move_step) {
        KLIBCErrorSet(0x3B00);
        return -1;
    }
    const std::string tmp = tmp_of(dst);
    if (step == 1 || step == 3) {
        ::mkdir((volume_of(dst) + "/@tmp").c_str(), 0777);
        if (sh({"/bin/cp", "-a", src, tmp}) != 0) return -1;
    }
    if (step == 2 || step == 3) {
        if (::rename(tmp.c_str(), dst) != 0) return -1;
        sh({"/bin/rm", "-rf", src});
    }
    if (step == 4) sh({"/bin/rm", "-rf", tmp});
    return 0;
}
int fake_move_to_tmp(const char *path, char *out, int cb) {
    const std::string p(path);
    const std::string tmp = volume_of(p) + "/@tmp/" + p.substr(p.rfind('/') + 1) + ".1";
    ::mkdir((volume_of(path) + "/@tmp").c_str(), 0777);
    note("move2tmp %s", path);
    if (::rename(path, tmp.c_str()) != 0) return -1;
    std::snprintf(out, static_cast<std::size_t>(cb), "%s", tmp.c_str());
    return 0;
}
int fake_park(const char *path, const char *parked) {
    ::mkdir((volume_of(path) + "/@tmp").c_str(), 0777);
    note("move2tmp %s", path);
    return ::rename(path, parked);
}
int fake_remove_dir(const char *path, int type) {
    note("removedir %s %d", path, type);
    return 1;
}
int rec_map_set(const char *section, const KESTSHARE *sh, const char *) {
    note("map %s %s", section, sh ? sh->szName : "-");
    return 0;
}
int rec_nfs_change(const char *f, const char *o, const char *n) {
    note("nfs %s %s %s", f, o, n);
    return 0;
}
int rec_nfs_remove(const char *f, const char *p) {
    note("nfs-remove %s %s", f, p);
    return 0;
}
int rec_usbcopy_get(int type, char *out, int cb) {
    return KLIBCFileGetKeyValue(KLIB_INFO_FILE, type == 1 ? "usbcopyfolder" : "sdcopyfolder", out, cb, 0) < 0 ? -1 : 0;
}
int rec_usbcopy_set(int type, const KESTSHARE *sh) {
    note("usbcopy-set %d %s", type, sh ? sh->szName : "-");
    if (g_fail_usbcopy_set) return -1;
    return KLIBCFileSetKeyValue(KLIB_INFO_FILE, type == 1 ? "usbcopyfolder" : "sdcopyfolder", sh ? sh->szName : "",
                                "%s=\"%s\"\n") < 0
               ? -1
               : 0;
}
int rec_usbcopy_reset(int type, const char *deleted, const char *) {
    note("usbcopy-reset %d %s", type, deleted);
    return 1;
}
int rec_enc(int action, EncRequest &r) {
    note("enc %d %s mode=%d", action, r.name.c_str(), r.keyMode);
    if (action == 6) r.lowerPath = "/volume1/@" + r.name + "@";
    return 0;
}
int rec_log(int cls, int level, unsigned event, const char *s1, const char *, const char *, const char *) {
    note("event %d %d 0x%08X %zu", cls, level, event, std::strlen(s1));
    return 0;
}
int rec_notify(const char *name, int op) {
    note("findex-notify %s %d", s(name), op);
    return 0;
}
int rec_findex_set(int on, const char *name) {
    note("findex-set %d %s", on, name);
    return 0;
}
int rec_space(const char *path) {
    note("findex-space %s", path);
    return 1;
}
int rec_media(const char *path, int mode) {
    note("media %s %d", path, mode);
    return 0;
}
int rec_service_update(const char *o, const char *n, const char *p) {
    note("service-update %s %s %s", o, n, p);
    return 0;
}
int rec_link_remove(int id) {
    note("link-remove %d", id);
    return 0;
}

class ShareSetSandbox : public ShareSandboxBase {
protected:
    void prepare_sandbox() override {
        ShareSandboxBase::prepare_sandbox();
        if (HasFatalFailure()) return;
        saved_ = change_peers;
        change_peers = {vol_info,        rec_map_set,     fake_move,      fake_move_to_tmp,   fake_remove_dir,
                        rec_nfs_change,  rec_nfs_remove,  rec_usbcopy_get, rec_usbcopy_set,  rec_usbcopy_reset,
                        rec_enc,         rec_log,         rec_notify,     rec_findex_set,     rec_space,
                        rec_media,       rec_service_update, rec_link_remove, fake_park,
                        saved_.parked_remove};
        g_fail_move_step = 0;
        g_fail_usbcopy_set = false;
        sb().tmpfs("/volume1", 16 << 20);
        sb().tmpfs("/volume2", 16 << 20);
        sb().write("/etc/kestinfo.conf", "runsamba=no\nusbcopyfolder=\"docs\"\nftpanonymousroot=\"docs\"\n"
                                         "ftpanonymouschroot=\"yes\"\ndefshare=\"docs\"\n");
        model("maxdisks=\"4\"\nsupportNFS=\"yes\"\nusbcopy=\"yes\"\n");
        conf("[global]\n\tworkgroup = HOME\n");
        plugin_recorder(kPlugins);
    }
    void TearDown() override {
        change_peers = saved_;
        ShareSandboxBase::TearDown();
    }

    kest::sdk::share::ShareChangePeers saved_{};
};

using Rec = ShareRec;

}  // namespace

// One share from creation to deletion, each step seen by Samba, the
// plug-ins and every place that names the share.
TEST_F(ShareSetSandbox, LifeOfAShare) {
    // Created: the folder made everyone's, PRE and POST told.
    auto r = sb().call([] {
        Rec rec{"docs", "/volume1/docs", "Papers"};
        KESTSHARE sh = rec.share();
        return KESTShareSet(nullptr, &sh, nullptr);
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(sb().lstat("/volume1/docs").st_mode & 07777, 0777u);
    EXPECT_EQ(section("docs"), "[docs]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n"
                               "\tcomment=\"Papers\"\n\tpath=/volume1/docs\n\tguest ok=yes\n\tbrowseable=yes\n" +
                                   plain_tail("\tread list=nobody,nobody\n\twrite list=nobody,nobody\n"));
    EXPECT_EQ(samba_section("docs"), "[docs]\n\tcomment = \"Papers\"\n\tguest ok = Yes\n\tinvalid users = nobody nobody\n"
                                     "\tpath = /volume1/docs\n\tread list = nobody nobody\n\tread only = No\n"
                                     "\tvalid users = nobody nobody\n\twrite list = nobody nobody\n");
    EXPECT_EQ(take(kPlugins), "== --pre\nRESULT=0\nSHARE_NAME=docs\nSHARE_PATH=/volume1/docs\nSHARE_STATUS=normal\n"
                              "== --post\nRESULT=0\nSHARE_NAME=docs\nSHARE_PATH=/volume1/docs\nSHARE_STATUS=normal\n");
    EXPECT_EQ(take(kPeers), "map docs docs\n");

    // Changed in place: comment and lists; nothing moves, nothing renames.
    r = sb().call([] {
        Rec rec{"docs", "/volume1/docs", "Letters", "", "bob", "@staff"};
        KESTSHARE sh = rec.share();
        return KESTShareSet("docs", &sh, nullptr);
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_NE(section("docs").find("\tcomment=\"Letters\"\n"), std::string::npos) << section("docs");
    EXPECT_NE(section("docs").find("\tread list=nobody,@staff,nobody\n\twrite list=nobody,bob,nobody\n"),
              std::string::npos)
        << section("docs");
    EXPECT_NE(samba_section("docs").find("\tread list = nobody @staff nobody\n"), std::string::npos);
    EXPECT_NE(take(kPlugins).find("ORIGIN_SHARE_NAME=docs\nORIGIN_SHARE_PATH=/volume1/docs\n"), std::string::npos);
    // The copy destination names the share: it is told again.
    EXPECT_EQ(take(kPeers), "usbcopy-set 1 docs\nservice-update docs docs /volume1/docs\nmap docs docs\n");

    // Renamed with its folder on the same volume: the inode stays, and the
    // keys that named it follow.
    const ino_t inode = sb().lstat("/volume1/docs").st_ino;
    sb().write("/volume1/docs/a.txt", "a");
    r = sb().call([] {
        Rec rec{"Docs2", "/volume1/Docs2", "Letters"};
        KESTSHARE sh = rec.share();
        return KESTShareSet("docs", &sh, nullptr);
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(section("docs"), "");
    EXPECT_NE(section("Docs2").find("\tpath=/volume1/Docs2\n"), std::string::npos);
    EXPECT_EQ(sb().lstat("/volume1/Docs2").st_ino, inode);
    EXPECT_FALSE(sb().exists("/volume1/docs"));
    const std::string info = sb().read("/etc/kestinfo.conf");
    for (const char *key : {"usbcopyfolder=\"Docs2\"", "ftpanonymousroot=\"Docs2\"", "defshare=\"Docs2\""})
        EXPECT_NE(info.find(key), std::string::npos) << key << "\n" << info;
    EXPECT_NE(samba_section("Docs2").find("\tpath = /volume1/Docs2\n"), std::string::npos);
    EXPECT_EQ(take(kPeers), "nfs /etc/exports /volume1/docs /volume1/Docs2\nusbcopy-set 1 Docs2\n"
                            "service-update docs Docs2 /volume1/Docs2\nmap docs Docs2\n");
    take(kPlugins);

    // Moved to the other volume through its temporary area.
    r = sb().call([] {
        Rec rec{"Docs2", "/volume2/Docs2", "Letters"};
        KESTSHARE sh = rec.share();
        return KESTShareSet("Docs2", &sh, nullptr);
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(sb().read("/volume2/Docs2/a.txt"), "a");
    EXPECT_FALSE(sb().exists("/volume1/Docs2"));
    EXPECT_NE(section("Docs2").find("\tpath=/volume2/Docs2\n"), std::string::npos);
    EXPECT_EQ(section("Docs2").find("forbidden"), std::string::npos) << section("Docs2");
    EXPECT_NE(samba_section("Docs2").find("\tpath = /volume2/Docs2\n"), std::string::npos);
    EXPECT_EQ(take(kPeers), "move /volume1/Docs2 /volume2/Docs2 1\nnfs /etc/exports /volume1/Docs2 /volume2/Docs2\n"
                            "usbcopy-set 1 Docs2\nservice-update Docs2 Docs2 /volume2/Docs2\nmove /volume1/Docs2 /volume2/Docs2 2\n"
                            "map Docs2 Docs2\n");
    take(kPlugins);

    // Deleted with its data: no section, the keys cleared, the folder
    // parked and removed in the background.
    r = sb().call([] {
        KLIB_MRESULT *m = KLIBCMResultAlloc();
        const char *names[] = {"Docs2"};
        const int rc = KESTShareDelete(names, 1, 1, &m);
        const int code = m->coreError[0];
        KLIBCMResultFree(m);
        return rc == 0 && code == 0 ? 0 : 1;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(section("Docs2"), "");
    EXPECT_FALSE(sb().exists("/volume2/Docs2"));
    const std::string after = sb().read("/etc/kestinfo.conf");
    EXPECT_NE(after.find("ftpanonymousroot=\"\""), std::string::npos) << after;
    EXPECT_NE(after.find("ftpanonymouschroot=\"no\""), std::string::npos) << after;
    EXPECT_EQ(take(kPeers), "media /volume2/Docs2 2\nmove2tmp /volume2/Docs2\nnfs-remove /etc/exports /volume2/Docs2\n"
                            "usbcopy-reset 1 Docs2\n");
    EXPECT_EQ(take(kPlugins),
              "== --pre\nCLEAN_DATA=1\nNITEMS=1\nRESULT=0\nSHARE_NAME_1=Docs2\nSHARE_OP_RESULT_1=0x2A00\n"
              "SHARE_PATH_1=/volume2/Docs2\nSHARE_STATUS_1=normal\n"
              "== --post\nCLEAN_DATA=1\nNITEMS=1\nRESULT=0\nSHARE_NAME_1=Docs2\nSHARE_OP_RESULT_1=0x0000\n"
              "SHARE_PATH_1=/volume2/Docs2\nSHARE_STATUS_1=normal\n");
    for (int i = 0; i < 50 && !sb().list("/volume2/@tmp").empty(); ++i) ::usleep(100000);
    EXPECT_TRUE(sb().list("/volume2/@tmp").empty());
}

// Names: a rename in other letter case is allowed, a new name that an
// existing one matches in any case is not, nor is a bad or missing name.
TEST_F(ShareSetSandbox, NameRules) {
    conf("[global]\n" + share_section("docs", "/volume1/docs"));
    sb().mkdir("/volume1/docs");
    auto r = sb().call([] {
        struct Case {
            const char *old, *name, *path;
            int rc, code;
        } cases[] = {
            {nullptr, "DOCS", "/volume1/DOCS", -1, 0x1300},
            {nullptr, "-bad", "/volume1/bad", -1, 0x1200},
            {nullptr, "", "/volume1/x", -1, 0x0D00},
            {nullptr, "x", "", -1, 0x0D00},
            {nullptr, "rel", "volume1/rel", -1, 0x9A00},
            {"nosuch", "nosuch", "/volume1/nosuch", -1, 0x1400},
            {nullptr, "ro", "/volume8/ro", -1, 0x8400},
            {"docs", "Docs", "/volume1/docs", 0, 0},
        };
        int failed = 0;
        for (const Case &c : cases) {
            Rec rec{c.name, c.path, ""};
            KESTSHARE sh = rec.share();
            KLIBCErrorSet(0);
            const int rc = KESTShareSet(c.old, &sh, nullptr);
            if (rc != c.rc || (c.rc != 0 && KLIBCErrorGet() != c.code)) {
                std::printf("%s -> %s: %d 0x%04X\n", s(c.old), c.name, rc, static_cast<unsigned>(KLIBCErrorGet()));
                ++failed;
            }
        }
        return failed;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.out << r.err;
    EXPECT_NE(section("Docs"), "");
    EXPECT_FALSE(sb().exists("/volume1/DOCS"));
    EXPECT_FALSE(sb().exists("/volume1/bad"));
}

// A new share's folder is made only strictly below a mounted volume and
// never through a link: what the link points at stays as it was.
TEST_F(ShareSetSandbox, NewFolderNeverFollowsALink) {
    sb().mkdir("/outside");
    sb().write("/outside/keep", "keep");
    sb().symlink("/outside", "/volume1/link");
    sb().mkdir("/volume1/real");
    sb().symlink("/outside", "/volume1/real/inner");
    sb().mkdir("/volume3");  // a folder of the system disk, no volume
    struct Case {
        const char *name, *path;
    } cases[] = {{"a", "/volume1/link"}, {"b", "/volume1/link/sub"}, {"c", "/volume1/real/inner"},
                 {"d", "/volume3/d"}, {"e", "/volume1"}};
    for (const Case &c : cases) {
        auto r = sb().call([&c] {
            Rec rec{c.name, c.path, ""};
            KESTSHARE sh = rec.share();
            return KESTShareSet(nullptr, &sh, nullptr) == -1 ? KLIBCErrorGet() : 0;
        });
        ASSERT_TRUE(r.exited) << c.path;
        EXPECT_NE(r.value, 0) << c.path;
        EXPECT_EQ(section(c.name), "") << c.path;
    }
    EXPECT_EQ(sb().read("/outside/keep"), "keep");
    EXPECT_EQ(sb().list("/outside").size(), 1u);
    EXPECT_TRUE(S_ISLNK(sb().lstat("/volume1/link").st_mode));
    EXPECT_TRUE(sb().list("/volume3").empty());
}

// A copy that fails once the share was made forbidden leaves smb.conf as
// it was; a failure after the store makes the next look-up read smb.conf.
TEST_F(ShareSetSandbox, FailuresPartWayLeaveTheStoredShare) {
    conf("[global]\n" + share_section("docs", "/volume1/docs", "\tcomment=Old\n"));
    sb().mkdir("/volume1/docs");
    // smb.conf in its dumped form, so "as it was" compares byte for byte.
    auto r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        const int rc = db ? KESTShareDBDump(db) : -1;
        if (db) KESTShareDBClose(db);
        return rc;
    });
    ASSERT_TRUE(r.exited && r.value == 0);
    const std::string before = sb().read(KEST_SHARE_SMB_CONF);

    g_fail_move_step = 1;
    r = sb().call([] {
        Rec rec{"docs", "/volume2/docs", "New"};
        KESTSHARE sh = rec.share();
        return KESTShareSet("docs", &sh, nullptr) == -1 ? 0 : 1;
    });
    ASSERT_TRUE(r.exited && r.value == 0);
    EXPECT_EQ(sb().read(KEST_SHARE_SMB_CONF), before);
    EXPECT_NE(take(kPlugins).find("== --post\nORIGIN_SHARE_NAME=docs\n"), std::string::npos);
    EXPECT_TRUE(sb().exists("/volume1/docs"));

    g_fail_move_step = 0;
    g_fail_usbcopy_set = true;
    r = sb().call([] {
        Rec rec{"docs", "/volume1/docs", "New"};
        KESTSHARE sh = rec.share();
        if (KESTShareSet("docs", &sh, nullptr) != -1) return 1;
        KESTSHARE *back = nullptr;
        if (KESTShareGet("docs", &back) != 0) return 2;
        const int same = std::strcmp(back->szComment, "Old") == 0 ? 0 : 3;
        KESTShareFree(back);
        return same;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_EQ(sb().read(KEST_SHARE_SMB_CONF), before);
    const std::string runs = take(kPlugins);
    EXPECT_NE(runs.find("RESULT=-1\n"), std::string::npos) << runs;
}

// Encryption refuses a share holding a name its encrypted form cannot
// keep: an event, 0xC300, the folder where it was.
TEST_F(ShareSetSandbox, EncryptionRefusesALongName) {
    conf("[global]\n" + share_section("docs", "/volume1/docs"));
    sb().mkdir("/volume1/docs");
    const std::string longName = "/volume1/docs/" + std::string(143, 'n');
    sb().write(longName, "x");
    sb().write("/volume1/docs/" + std::string(142, 'k'), "ok");
    auto r = sb().call([] {
        Rec rec{"docs", "/volume1/docs", ""};
        rec.attr = KEST_SHARE_ATTR_ENCRYPTED;
        KESTSHARE sh = rec.share();
        return KESTShareSet("docs", &sh, nullptr) == -1 ? KLIBCErrorGet() : 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0xC300);
    EXPECT_EQ(sb().read(longName), "x");
    EXPECT_EQ(take(kPeers), "event 1 3 0x11800D15 " + std::to_string(longName.size()) + "\n");
    EXPECT_EQ(section("docs").find("encryption"), std::string::npos);
}

// Deleting two names of which one is missing: the other goes, both are
// named to the plug-ins; without clean-up the folder stays.
TEST_F(ShareSetSandbox, DeleteReportsEveryName) {
    conf("[global]\n" + share_section("docs", "/volume1/docs"));
    sb().mkdir("/volume1/docs");
    sb().write("/volume1/docs/a.txt", "a");
    auto r = sb().call([] {
        KLIB_MRESULT *m = KLIBCMResultAlloc();
        const char *names[] = {"docs", "gone"};
        const int rc = KESTShareDelete(names, 2, 0, &m);
        std::printf("%d 0x%04X 0x%04X", rc, static_cast<unsigned>(m->coreError[0]),
                    static_cast<unsigned>(m->coreError[1]));
        KLIBCMResultFree(m);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0);
    EXPECT_EQ(r.out, "0 0x0000 0x1400");
    EXPECT_EQ(section("docs"), "");
    EXPECT_EQ(sb().read("/volume1/docs/a.txt"), "a");
    const std::string runs = take(kPlugins);
    EXPECT_NE(runs.find("SHARE_NAME_1=docs\nSHARE_NAME_2=gone\nSHARE_OP_RESULT_1=0x0000\nSHARE_OP_RESULT_2=0x1400\n"),
              std::string::npos)
        << runs;
    EXPECT_NE(take(kPeers).find("removedir /volume1/docs 1\n"), std::string::npos);

    // Nothing to delete: no plug-in runs; a count of 0 touches nothing.
    r = sb().call([] {
        KLIB_MRESULT *m = KLIBCMResultAlloc();
        const char *names[] = {"gone", ""};
        const int rc = KESTShareDelete(names, 2, 1, &m);
        const int none = KESTShareDelete(names, 0, 1, &m);
        const int bad = KESTShareDelete(nullptr, 1, 1, &m) == -1 && KLIBCErrorGet() == 0x0D00;
        std::printf("%d 0x%04X 0x%04X %d %d", rc, static_cast<unsigned>(m->coreError[0]),
                    static_cast<unsigned>(m->coreError[1]), none, bad);
        // Only a blank name: the failure says why in the state too.
        const char *blank[] = {""};
        KLIBCErrorSet(0x7F00);
        const int blankRc = KESTShareDelete(blank, 1, 1, &m);
        std::printf(" %d 0x%04X", blankRc, static_cast<unsigned>(KLIBCErrorGet()));
        KLIBCMResultFree(m);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0);
    EXPECT_EQ(r.out, "-1 0x1400 0x0D00 0 1 -1 0x0D00");
    EXPECT_EQ(take(kPlugins), "");
}

namespace {

// smb.conf rewritten in place, as an editor or a shell redirection does it:
// cut to nothing, then written.
void rewrite_in_place(const std::string &text) { std::ofstream(KEST_SHARE_SMB_CONF, std::ios::trunc) << text; }

// The section names of a text's headers.
std::vector<std::string> headers(const std::string &text) {
    std::vector<std::string> names;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 2 && line[0] == '[' && line.back() == ']') names.push_back(line.substr(1, line.size() - 2));
    return names;
}

}  // namespace

// A rewrite of smb.conf that lands after the database's build has read the
// file and before the stat that follows: look-ups see what the file holds
// then, and the next unrelated change keeps every section of it.
TEST_F(ShareSetSandbox, ARewriteDuringTheDatabasesBuildIsWhatTheDatabaseHolds) {
    const std::string global = "[global]\n\tworkgroup = HOME\n";
    const struct Case {
        const char *what;
        std::string found;   // when the build begins to read
        std::string landed;  // once the rewrite is done
    } cases[] = {
        {"a comment changed", global + share_section("t", "/volume1/t", "\tcomment=old\n"),
         global + share_section("t", "/volume1/t", "\tcomment=newer\n")},
        // The first of an editor's two writes read, the second after it.
        {"the rest of a half-written file", global + share_section("a", "/volume1/a"),
         global + share_section("a", "/volume1/a") + share_section("t", "/volume1/t", "\tcomment=newer\n")},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string unrelated = "u" + std::to_string(round++);
        if (sb().exists(KEST_SHARE_DB_PATH)) sb().remove(KEST_SHARE_DB_PATH);
        conf(c.found);
        const std::string landed = c.landed;
        auto r = sb().call([&landed, &unrelated] {
            bool done = false;
            kest::sdk::share::test::set_build_read_hook([&] {
                if (!done) rewrite_in_place(landed);
                done = true;
            });
            // A reader that keeps its handle between look-ups, as a daemon:
            // the comments it sees.
            for (int i = 0; i < 2; ++i) {
                KESTSHARE *sh = nullptr;
                if (KESTShareGet("t", &sh) != 0) {
                    std::printf("0x%04X ", static_cast<unsigned>(KLIBCErrorGet()));
                    continue;
                }
                std::printf("%s ", sh->szComment);
                KESTShareFree(sh);
            }
            std::fflush(stdout);
            kest::sdk::share::test::set_build_read_hook({});
            Rec rec{unrelated, "/volume1/" + unrelated, "unrelated"};
            KESTSHARE sh = rec.share();
            return KESTShareSet(nullptr, &sh, nullptr) == 0 ? 0 : 30;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.out, "newer newer ");
        EXPECT_EQ(r.value, 0);
        for (const std::string &name : headers(c.landed)) EXPECT_NE(section(name), "") << name;
        EXPECT_NE(section("global").find("workgroup = HOME"), std::string::npos);
        EXPECT_NE(section("t").find("\tcomment=\"newer\"\n"), std::string::npos) << section("t");
        EXPECT_NE(section(unrelated), "");
    }
}

namespace {

// The plain appliance of the share tests, every neighbour real but the
// volume look-up, which the test sets.
class ShareSetRecordSandbox : public ShareSandboxBase {};

}  // namespace

// The store used by the lock and switch operations: an existing share under
// its own name and path reaches smb.conf; a clash of names or a move whose
// folder is missing changes nothing.
TEST_F(ShareSetRecordSandbox, SetStoresAnExistingShareUnderItsOwnName) {
    conf(share_section("a", "/volume1/a") + share_section("b", "/volume1/b"));
    sb().tmpfs("/volume1", 1 << 20);
    sb().mkdir("/volume1/a");
    const auto saved = kest::sdk::share::change_peers;
    kest::sdk::share::change_peers.vol_info_get = [](const char *, kest::sdk::share::VolFacts *v) {
        *v = {1, 1, 1};
        return 0;
    };
    auto r = sb().call([] {
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareGet("a", &s) == 0);
        s->attr |= 0x100;
        REQUIRE(KESTShareSet("a", s, nullptr) == 0);
        KESTSHARE *back = nullptr;
        REQUIRE(KESTShareGet("a", &back) == 0 && (back->attr & 0x100) == 0x100);
        KESTShareFree(back);
        REQUIRE(KESTShareSet(nullptr, s, nullptr) == -1 && KLIBCErrorGet() == 0x1300);
        REQUIRE(KESTShareSet("b", s, nullptr) == -1 && KLIBCErrorGet() == 0x1300);
        KESTShareFree(s);
        // The look-up refills the record it is given: a freed one must not go back in.
        s = nullptr;
        REQUIRE(KESTShareGet("b", &s) == 0);
        s->attr |= 0x100;
        s->szPath = const_cast<char *>("/volume1/elsewhere");
        REQUIRE(KESTShareSet("b", s, nullptr) == -1 && KLIBCErrorGet() == 0x2800);
        KESTShareFree(s);
        return 0;
    });
    kest::sdk::share::change_peers = saved;
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    const std::string text = sb().read(KEST_SHARE_SMB_CONF);
    const auto a = text.find("[a]"), b = text.find("[b]");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos) << text;
    const auto section = [&](std::size_t at) { return text.substr(at, text.find("\n[", at + 1) - at); };
    EXPECT_NE(section(a).find("enable recycle bin=yes"), std::string::npos) << text;
    EXPECT_NE(section(b).find("enable recycle bin=no"), std::string::npos) << text;
    EXPECT_EQ(section(b).find("elsewhere"), std::string::npos) << text;
}
