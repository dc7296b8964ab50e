// A share's whole life on the real neighbours: tmpfs /volume1 and ext4
// /volume2 of the space map, smb.conf read back by Samba, the exports file
// through the export-entry library, the configuration keys that name a
// share, the plug-ins, the encryption tools and the background removal.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestindex.h"
#include "kestshare.h"
#include "no_renameat2.hpp"
#include "other_user.hpp"
#include "shareops/share_change_peers.h"
#include "share_enc_fixture.hpp"
#include "share_fixture.hpp"
#include "testsupport.hpp"

using kest::appliance::log_matching;
using kest::appliance::StandIn;
using namespace kest::share_test;
namespace sm = kest::testing::space_map;

namespace {

constexpr std::size_t kMiB = 1u << 20;
constexpr char kPlugins[] = "/tmp/plugins";
constexpr char kRightMap[] = "/usr/kest/etc/share_right.map";
constexpr char kKestMount[] = "/usr/kest/bin/kestmount";
// An external share's copy that no change of an internal share may touch.
constexpr char kMapText[] = "[usbshare]\n\tpath=/volumeUSB1/usbshare\n\tdisplay name=usbshare\n";

using Rec = ShareRec;

// The share move with its put in place failing.
int (*g_move)(const char *, const char *, int, KEST_COPY_OPTIONS *) = nullptr;
int move_placing_nothing(const char *src, const char *dst, int step, KEST_COPY_OPTIONS *progress) {
    if (step != 2) return g_move(src, dst, step, progress);
    KEST_SET_ERROR(KLIB_ERR_MOVE_FAILED);
    return -1;
}

// The share change killed as it rewraps its key files, or as it puts the
// copy in place.
int (*g_enc)(int, kest::sdk::share::EncRequest &) = nullptr;
int enc_killed_at_key_move(int action, kest::sdk::share::EncRequest &req) {
    if (action == kest::sdk::share::kEncKeyMove) ::kill(::getpid(), SIGKILL);
    return g_enc(action, req);
}
int move_killed_in_place(const char *src, const char *dst, int step, KEST_COPY_OPTIONS *progress) {
    if (step == 2) ::kill(::getpid(), SIGKILL);
    return g_move(src, dst, step, progress);
}

// One plug-in stage of share_set as the recorder writes it.
std::string set_stage(const char *stage, const std::string &origin, const std::string &now, int result) {
    return std::string("== ") + stage + "\n" + origin + "RESULT=" + std::to_string(result) + "\n" + now;
}
std::string origin(const std::string &name, const std::string &path, const char *status = "normal") {
    return "ORIGIN_SHARE_NAME=" + name + "\nORIGIN_SHARE_PATH=" + path + "\nORIGIN_SHARE_STATUS=" + status + "\n";
}
std::string now(const std::string &name, const std::string &path, const char *status = "normal") {
    return "SHARE_NAME=" + name + "\nSHARE_PATH=" + path + "\nSHARE_STATUS=" + status + "\n";
}

std::string export_line(const std::string &path) {
    return "\n" + path + "\t*(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)";
}

class ShareLifecycleSandbox : public ShareSandboxBase {
protected:
    void prepare_sandbox() override {
        ShareSandboxBase::prepare_sandbox();
        if (HasFatalFailure()) return;
        model("maxdisks=\"4\"\ninternalportcfg=\"0xff\"\nusbportcfg=\"0x10000\"\nesataportcfg=\"0x0\"\n"
              "supportNFS=\"yes\"\nusbcopy=\"yes\"\n");
        sb().write(sm::kPath, sm::file(sm::md_space("/dev/md2", "/volume1") + sm::md_space("/dev/md3", "/volume2")));
        sb().tmpfs("/volume1", 16 * kMiB, "/dev/md2");
        sb().ext4("/dev/md3", 32 * kMiB);
        sb().mount_image("/dev/md3", "/volume2");
        sb().write(KEST_NFS_EXPORTENT_LIB, kest::testing::read_file(KEST_EXPORTENT_STANDIN_LIB), 0755);
        sb().write("/etc/kestinfo.conf", "runsamba=no\nusbcopyfolder=\"docs\"\nftpanonymousroot=\"docs\"\n"
                                         "ftpanonymouschroot=\"yes\"\ndefshare=\"docs\"\n");
        sb().write(kRightMap, kMapText);
        conf("[global]\n\tworkgroup = HOME\n");
        for (const char *tool : {"/usr/kest/bin/kestacltool", "/usr/kest/bin/kestindex", "/usr/kest/bin/kestusbcam",
                                 "/usr/kest/bin/ssevent"})
            sb().standin(tool);
        plugin_recorder(kPlugins);
        encryption_tools(sb());
        sized_key_tools(sb());
    }

    // 0, or the error code of a failed KESTShareSet.
    int set(const char *old, const Rec &rec) {
        auto r = sb().call([old, rec] {
            Rec copy = rec;
            KESTSHARE sh = copy.share();
            return KESTShareSet(old, &sh, nullptr) == 0 ? 0 : KLIBCErrorGet();
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }
    // "rc code code ..." of a KESTShareDelete.
    std::string del(const std::vector<std::string> &names, int clean) {
        auto r = sb().call([names, clean] {
            std::vector<const char *> p;
            for (const std::string &n : names) p.push_back(n.c_str());
            KLIB_MRESULT *m = KLIBCMResultAlloc();
            const int rc = KESTShareDelete(p.data(), static_cast<int>(p.size()), clean, &m);
            std::printf("%d", rc);
            for (std::size_t i = 0; i < p.size(); ++i) std::printf(" 0x%04X", static_cast<unsigned>(m->coreError[i]));
            KLIBCMResultFree(m);
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }

    // The three keys of kestinfo.conf that name a share, in file order.
    std::string share_keys() {
        std::istringstream in(sb().read("/etc/kestinfo.conf"));
        std::string line, out;
        while (std::getline(in, line))
            for (const char *k : {"usbcopyfolder=", "ftpanonymousroot=", "defshare="})
                if (line.rfind(k, 0) == 0) out += line + "\n";
        return out;
    }
    std::string exports() { return sb().exists("/etc/exports") ? sb().read("/etc/exports") : ""; }
    std::string mounts() {
        return sb().run({"/bin/sh", "-c", "grep -o ' /volume[0-9]/[^ ]*' /proc/self/mountinfo | tr -d ' '"}).out;
    }
    // 0, or the error code of a failed encryption action on the share.
    int enc(int action, const char *name, const char *pass = "", int keyMode = 0) {
        auto r = sb().call([=] {
            KEST_SHARE_ENC_INFO in{};
            std::snprintf(in.szName, sizeof in.szName, "%s", name);
            std::snprintf(in.szPassphrase, sizeof in.szPassphrase, "%s", pass);
            in.keyMode = keyMode;
            return KESTShareEncryptionAction(action, &in) == 0 ? 0 : KLIBCErrorGet();
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }
    // A plain share on /volume1 holding a.txt, encrypted from a passphrase
    // key and open.
    void encrypted_share(const std::string &name, uint32_t attr = KEST_SHARE_ATTR_ENCRYPTED) {
        const std::string path = "/volume1/" + name;
        ASSERT_EQ(set(nullptr, {name, path, ""}), 0);
        sb().write(path + "/a.txt", "a");
        ASSERT_EQ(enc(KEST_SHARE_ENC_KEY_WRITE, name.c_str(), kPass, KEST_SHARE_ENC_KEY_PASSPHRASE), 0);
        ASSERT_EQ(set(name.c_str(), {name, path, "", "", "", "", attr}), 0);
        ASSERT_TRUE(mounted(path));
    }
    bool mounted(const std::string &path) { return ("\n" + mounts()).find("\n" + path + "\n") != std::string::npos; }
    // The share each key file belongs to, and how many it has.
    std::map<std::string, int> key_owners() {
        std::map<std::string, int> owners;
        for (const std::string &k : sb().list(kEncDir)) ++owners[k.substr(0, k.find('@'))];
        return owners;
    }
    bool tmp_empty(const char *volume) {
        const std::string tmp = std::string(volume) + "/@tmp";
        return !sb().exists(tmp) || sb().list(tmp).empty();
    }
    // The record as the database holds it: "name path attr", or "-".
    std::string stored(const char *name) {
        auto r = sb().call([name] {
            KESTSHARE *s = nullptr;
            if (KESTShareGet(name, &s) != 0) {
                std::printf("- 0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
                return 0;
            }
            std::printf("%s %s 0x%X", s->szName, s->szPath, static_cast<unsigned>(s->attr));
            KESTShareFree(s);
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }
};

}  // namespace

// Created, changed, renamed, moved to the other volume, encrypted, locked
// and unlocked, deleted with its data: after each step smb.conf, Samba's
// reading of it, the plug-ins, the export line, the keys naming the share
// and the rights map agree with what was asked.
TEST_F(ShareLifecycleSandbox, OneShareFromCreationToDeletion) {
    const std::string lists0 = "\tread list=nobody,nobody\n\twrite list=nobody,nobody\n";
    const std::string keysDocs = "usbcopyfolder=\"docs\"\nftpanonymousroot=\"docs\"\ndefshare=\"docs\"\n";
    const std::string keysDocs2 = "usbcopyfolder=\"Docs2\"\nftpanonymousroot=\"Docs2\"\ndefshare=\"Docs2\"\n";

    // Created on /volume1, then given an NFS rule.
    ASSERT_EQ(set(nullptr, {"docs", "/volume1/docs", "Papers"}), 0);
    EXPECT_EQ(sb().lstat("/volume1/docs").st_mode & 07777, 0777u);
    EXPECT_EQ(section("docs"), "[docs]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n"
                               "\tcomment=\"Papers\"\n\tpath=/volume1/docs\n\tguest ok=yes\n\tbrowseable=yes\n" +
                                   plain_tail(lists0));
    EXPECT_EQ(samba_section("docs"),
              "[docs]\n\tcomment = \"Papers\"\n\tguest ok = Yes\n\tinvalid users = nobody nobody\n"
              "\tpath = /volume1/docs\n\tread list = nobody nobody\n\tread only = No\n"
              "\tvalid users = nobody nobody\n\twrite list = nobody nobody\n");
    EXPECT_EQ(take(kPlugins), set_stage("--pre", "", now("docs", "/volume1/docs"), 0) +
                                  set_stage("--post", "", now("docs", "/volume1/docs"), 0));
    EXPECT_EQ(share_keys(), keysDocs);
    auto r = sb().call([] {
        KEST_NFS_RULE rule{};
        KEST_NFS_CLIENT all{};
        std::snprintf(rule.szPath, sizeof rule.szPath, "/volume1/docs");
        std::snprintf(all.szHost, sizeof all.szHost, "*");
        all.writable = 1;
        all.sync = 1;
        rule.pClient = &all;
        return KESTNFSRuleSet("/volume1/docs", &rule);
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.err;
    EXPECT_EQ(exports(), export_line("/volume1/docs"));

    // Its comment and lists changed in place.
    sb().write("/volume1/docs/a.txt", "a");
    ASSERT_EQ(set("docs", {"docs", "/volume1/docs", "Letters", "", "bob", "@staff"}), 0);
    EXPECT_EQ(section("docs"), "[docs]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,bob,@staff,nobody\n"
                               "\tcomment=\"Letters\"\n\tpath=/volume1/docs\n\tguest ok=yes\n\tbrowseable=yes\n" +
                                   plain_tail("\tread list=nobody,@staff,nobody\n\twrite list=nobody,bob,nobody\n"));
    EXPECT_EQ(samba_section("docs"),
              "[docs]\n\tcomment = \"Letters\"\n\tguest ok = Yes\n\tinvalid users = nobody nobody\n"
              "\tpath = /volume1/docs\n\tread list = nobody @staff nobody\n\tread only = No\n"
              "\tvalid users = nobody bob @staff nobody\n\twrite list = nobody bob nobody\n");
    EXPECT_EQ(take(kPlugins), set_stage("--pre", origin("docs", "/volume1/docs"), now("docs", "/volume1/docs"), 0) +
                                  set_stage("--post", origin("docs", "/volume1/docs"), now("docs", "/volume1/docs"), 0));
    EXPECT_EQ(exports(), export_line("/volume1/docs"));
    EXPECT_EQ(share_keys(), keysDocs);

    // Renamed with its folder on the same volume: the same inode, the keys
    // and the export line follow.
    const ino_t inode = sb().lstat("/volume1/docs").st_ino;
    ASSERT_EQ(set("docs", {"Docs2", "/volume1/Docs2", "Letters"}), 0);
    EXPECT_EQ(section("docs"), "");
    EXPECT_EQ(section("Docs2"), "[Docs2]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n"
                                "\tcomment=\"Letters\"\n\tpath=/volume1/Docs2\n\tguest ok=yes\n\tbrowseable=yes\n" +
                                    plain_tail(lists0));
    EXPECT_EQ(samba_section("docs"), "");
    EXPECT_EQ(samba_section("Docs2"),
              "[Docs2]\n\tcomment = \"Letters\"\n\tguest ok = Yes\n\tinvalid users = nobody nobody\n"
              "\tpath = /volume1/Docs2\n\tread list = nobody nobody\n\tread only = No\n"
              "\tvalid users = nobody nobody\n\twrite list = nobody nobody\n");
    EXPECT_EQ(sb().lstat("/volume1/Docs2").st_ino, inode);
    EXPECT_EQ(sb().read("/volume1/Docs2/a.txt"), "a");
    EXPECT_FALSE(sb().exists("/volume1/docs"));
    EXPECT_EQ(take(kPlugins), set_stage("--pre", origin("docs", "/volume1/docs"), now("Docs2", "/volume1/Docs2"), 0) +
                                  set_stage("--post", origin("docs", "/volume1/docs"), now("Docs2", "/volume1/Docs2"), 0));
    EXPECT_EQ(exports(), export_line("/volume1/Docs2"));
    EXPECT_EQ(share_keys(), keysDocs2);

    // Moved to the ext4 volume through its temporary area.
    ASSERT_EQ(set("Docs2", {"Docs2", "/volume2/Docs2", "Letters"}), 0);
    EXPECT_EQ(section("Docs2"), "[Docs2]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n"
                                "\tcomment=\"Letters\"\n\tpath=/volume2/Docs2\n\tguest ok=yes\n\tbrowseable=yes\n" +
                                    plain_tail(lists0));
    EXPECT_EQ(samba_section("Docs2"),
              "[Docs2]\n\tcomment = \"Letters\"\n\tguest ok = Yes\n\tinvalid users = nobody nobody\n"
              "\tpath = /volume2/Docs2\n\tread list = nobody nobody\n\tread only = No\n"
              "\tvalid users = nobody nobody\n\twrite list = nobody nobody\n");
    EXPECT_EQ(sb().read("/volume2/Docs2/a.txt"), "a");
    EXPECT_FALSE(sb().exists("/volume1/Docs2"));
    EXPECT_TRUE(tmp_empty("/volume2"));
    EXPECT_EQ(take(kPlugins),
              set_stage("--pre", origin("Docs2", "/volume1/Docs2"), now("Docs2", "/volume2/Docs2"), 0) +
                  set_stage("--post", origin("Docs2", "/volume1/Docs2"), now("Docs2", "/volume2/Docs2"), 0));
    EXPECT_EQ(exports(), export_line("/volume2/Docs2"));
    EXPECT_EQ(share_keys(), keysDocs2);

    // Encrypted with a passphrase key written first: the plain data lands in
    // the mounted folder, nothing plain stays beside it.
    r = sb().call([] {
        KEST_SHARE_ENC_INFO in{};
        std::snprintf(in.szName, sizeof in.szName, "Docs2");
        std::snprintf(in.szPassphrase, sizeof in.szPassphrase, "%s", kPass);
        in.keyMode = 2;
        return KESTShareEncryptionAction(3, &in);
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.err;
    ASSERT_EQ(set("Docs2", {"Docs2", "/volume2/Docs2", "Letters", "", "", "", KEST_SHARE_ATTR_ENCRYPTED}), 0);
    EXPECT_EQ(sb().read("/volume2/@Docs2@/a.txt"), "a");
    EXPECT_EQ(sb().read("/volume2/Docs2/a.txt"), "a");
    for (const std::string &n : sb().list("/volume2")) EXPECT_EQ(n.find("_bkp"), std::string::npos) << n;
    EXPECT_EQ(sb().read("/tmp/mount.pass"), std::string("passphrase_passwd=") + kPass + "\n");
    const std::string encSection = "[Docs2]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n"
                                   "\tcomment=\"Letters\"\n\tpath=/volume2/Docs2\n\tguest ok=yes\n\tbrowseable=yes\n"
                                   "\tencryption=yes\n\tlenEncKey=32\n" +
                                   plain_tail(lists0);
    EXPECT_EQ(section("Docs2"), encSection);
    EXPECT_NE(samba_section("Docs2").find("\tpath = /volume2/Docs2\n"), std::string::npos);
    EXPECT_EQ(take(kPlugins),
              set_stage("--pre", origin("Docs2", "/volume2/Docs2"), now("Docs2", "/volume2/Docs2", "decrypt"), 0) +
                  set_stage("--post", origin("Docs2", "/volume2/Docs2"), now("Docs2", "/volume2/Docs2", "decrypt"),
                            0));
    EXPECT_EQ(exports(), export_line("/volume2/Docs2"));
    // Locked, then unlocked with the passphrase.
    r = sb().call([] {
        KEST_SHARE_ENC_INFO in{};
        std::snprintf(in.szName, sizeof in.szName, "Docs2");
        if (KESTShareEncryptionAction(1, &in) != 0) return 1;
        if (::access("/volume2/Docs2/a.txt", F_OK) == 0) return 2;
        std::snprintf(in.szPassphrase, sizeof in.szPassphrase, "%s", kPass);
        in.keyMode = 3;
        return KESTShareEncryptionAction(2, &in) == 0 ? 0 : 3;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(sb().read("/volume2/Docs2/a.txt"), "a");
    // Both store the record again, each with its own share_set stages.
    const std::string locked = now("Docs2", "/volume2/Docs2", "encrypt"), open = now("Docs2", "/volume2/Docs2", "decrypt");
    const std::string lockedBefore = origin("Docs2", "/volume2/Docs2", "encrypt"),
                      openBefore = origin("Docs2", "/volume2/Docs2", "decrypt");
    EXPECT_EQ(take(kPlugins), set_stage("--pre", openBefore, locked, 0) + set_stage("--post", openBefore, locked, 0) +
                                  set_stage("--pre", lockedBefore, open, 0) + set_stage("--post", lockedBefore, open, 0));
    EXPECT_EQ(section("Docs2"), encSection);
    EXPECT_EQ(stored("Docs2"), "Docs2 /volume2/Docs2 0x2");
    EXPECT_EQ(share_keys(), keysDocs2);
    EXPECT_EQ(sb().read(kRightMap), kMapText);

    // Deleted with its data: the encryption removed first, so POST names
    // the share locked.
    EXPECT_EQ(del({"Docs2"}, 1), "0 0x0000");
    EXPECT_EQ(section("Docs2"), "");
    EXPECT_EQ(samba_section("Docs2"), "");
    EXPECT_EQ(stored("Docs2"), "- 0x1400");
    EXPECT_EQ(exports(), "");
    EXPECT_FALSE(sb().exists("/volume2/Docs2"));
    EXPECT_FALSE(sb().exists("/volume2/@Docs2@"));
    EXPECT_TRUE(sb().list("/usr/kest/etc/.encrypt").empty());
    EXPECT_EQ(sb().read(kRightMap), kMapText);
    // The copy destination falls back to its default (no such share here),
    // the anonymous root is cleared and leaves its chroot; the default
    // share is cleared, there being no "public" share to fall back to.
    EXPECT_EQ(share_keys(), "usbcopyfolder=\"\"\nftpanonymousroot=\"\"\ndefshare=\"\"\n");
    EXPECT_NE(sb().read("/etc/kestinfo.conf").find("ftpanonymouschroot=\"no\"\n"), std::string::npos);
    const std::string item = "SHARE_NAME_1=Docs2\nSHARE_OP_RESULT_1=";
    EXPECT_EQ(take(kPlugins), "== --pre\nCLEAN_DATA=1\nNITEMS=1\nRESULT=0\n" + item +
                                  "0x2A00\nSHARE_PATH_1=/volume2/Docs2\nSHARE_STATUS_1=decrypt\n"
                                  "== --post\nCLEAN_DATA=1\nNITEMS=1\nRESULT=0\n" +
                                  item + "0x0000\nSHARE_PATH_1=/volume2/Docs2\nSHARE_STATUS_1=encrypt\n");
    for (int i = 0; i < 100 && !(tmp_empty("/volume1") && tmp_empty("/volume2")); ++i) ::usleep(100000);
    EXPECT_TRUE(tmp_empty("/volume1"));
    EXPECT_TRUE(tmp_empty("/volume2"));
    EXPECT_TRUE(log_matching(sb(), "Fail to execute share plugin").empty());
}

// A share holding an image mount that does not come off stays whole, with
// 0x2C00 for it; the other share of the same call goes.
// A share's creation, change, rename and deletion write nothing on the
// caller's standard error, and the database library reports nothing.
TEST_F(ShareLifecycleSandbox, NoStepWritesOnStandardError) {
    struct Step {
        const char *what;
        std::function<int()> run;
    };
    const auto set = [](const char *old, Rec rec) {
        KESTSHARE sh = rec.share();
        return KESTShareSet(old, &sh, nullptr) == 0 ? 0 : static_cast<int>(KLIBCErrorGet());
    };
    const Step steps[] = {
        {"creation", [&] { return set(nullptr, {"docs", "/volume1/docs", "Papers"}); }},
        {"change", [&] { return set("docs", {"docs", "/volume1/docs", "Letters"}); }},
        {"rename", [&] { return set("docs", {"Docs2", "/volume1/Docs2", "Letters"}); }},
        {"deletion",
         [] {
             const char *names[] = {"Docs2"};
             KLIB_MRESULT *m = KLIBCMResultAlloc();
             const int rc = KESTShareDelete(names, 1, 1, &m);
             KLIBCMResultFree(m);
             return rc == 0 ? 0 : static_cast<int>(KLIBCErrorGet());
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        auto r = sb().call(step.run);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(section("Docs2"), "");
    EXPECT_TRUE(log_matching(sb(), "] BDB").empty());
}

TEST_F(ShareLifecycleSandbox, AMountThatStaysBelowAShareKeepsIt) {
    ASSERT_EQ(set(nullptr, {"iso", "/volume1/iso", ""}), 0);
    ASSERT_EQ(set(nullptr, {"other", "/volume1/other", ""}), 0);
    sb().tmpfs("/volume1/iso/cd", 1 * kMiB);
    sb().write("/volume1/iso/cd/track", "t");
    sb().write("/volume1/iso/a.txt", "a");
    StandIn failing;
    failing.exit_code = 1;
    sb().standin(kKestMount, failing);
    take(kPlugins);
    auto r = sb().call([] {
        // The tmpfs is listed as the image file system it stands for.
        std::ifstream in("/proc/self/mounts");
        std::ofstream out("/tmp/mounts.sample");
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(" /volume1/iso/cd tmpfs ");
            if (at != std::string::npos) line.replace(at, 23, " /volume1/iso/cd iso9660 ");
            out << line << "\n";
        }
        out.close();
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("/tmp/mounts.sample", "/proc/self/mounts", nullptr, MS_BIND, nullptr) != 0)
            return 1;
        const char *names[] = {"iso", "other"};
        KLIB_MRESULT *m = KLIBCMResultAlloc();
        const int rc = KESTShareDelete(names, 2, 1, &m);
        std::printf("%d 0x%04X 0x%04X", rc, static_cast<unsigned>(m->coreError[0]),
                    static_cast<unsigned>(m->coreError[1]));
        KLIBCMResultFree(m);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.err;
    EXPECT_EQ(r.out, "0 0x2C00 0x0000");
    const auto calls = sb().calls(kKestMount);
    ASSERT_EQ(calls.size(), 1u);
    // The share is a tree others write: the tool is given the mount point
    // through the folder held, never its name.
    ASSERT_EQ(calls[0].argv.size(), 3u);
    EXPECT_EQ(calls[0].argv[1], "--remove");
    EXPECT_TRUE(calls[0].argv[2].starts_with("/proc/self/fd/") && calls[0].argv[2].ends_with("/cd"))
        << calls[0].argv[2];
    EXPECT_FALSE(
        log_matching(sb(), "Fail to delete share (iso, /volume1/iso), because fail to unmount iso/remote mount points")
            .empty());
    EXPECT_NE(section("iso"), "");
    EXPECT_EQ(stored("iso"), "iso /volume1/iso 0x0");
    EXPECT_EQ(sb().read("/volume1/iso/a.txt"), "a");
    EXPECT_EQ(sb().read("/volume1/iso/cd/track"), "t");
    EXPECT_EQ(section("other"), "");
    EXPECT_FALSE(sb().exists("/volume1/other"));
    const std::string runs = take(kPlugins);
    EXPECT_NE(runs.find("== --post\nCLEAN_DATA=1\nNITEMS=2\nRESULT=0\nSHARE_NAME_1=iso\nSHARE_NAME_2=other\n"
                        "SHARE_OP_RESULT_1=0x2C00\nSHARE_OP_RESULT_2=0x0000\n"),
              std::string::npos)
        << runs;
}

// A move onto a volume that cannot hold the share fails as a whole: the
// copy runs out of room part way, KESTShareSet returns 0x3B00 and POST sees
// RESULT=-1; smb.conf, the database and the export rule still name the old
// folder, which keeps every file, and nothing stays on the small volume.
TEST_F(ShareLifecycleSandbox, MoveOntoAVolumeThatFillsChangesNothing) {
    sb().write(sm::kPath, sm::file(sm::md_space("/dev/md2", "/volume1") + sm::md_space("/dev/md3", "/volume2") +
                                   sm::md_space("/dev/md4", "/volume3")));
    sb().tmpfs("/volume3", 1 * kMiB, "/dev/md4");
    ASSERT_EQ(set(nullptr, {"big", "/volume1/big", ""}), 0);
    auto r = sb().call([] {
        KEST_NFS_RULE rule{};
        KEST_NFS_CLIENT all{};
        std::snprintf(rule.szPath, sizeof rule.szPath, "/volume1/big");
        std::snprintf(all.szHost, sizeof all.szHost, "*");
        all.writable = 1;
        all.sync = 1;
        rule.pClient = &all;
        return KESTNFSRuleSet("/volume1/big", &rule);
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.err;
    const auto content = [](int i) { return std::string(300 * 1024, static_cast<char>('a' + i)); };
    for (int i = 0; i < 10; ++i) sb().write("/volume1/big/f" + std::to_string(i), content(i));
    const std::string confBefore = sb().read(KEST_SHARE_SMB_CONF);
    const std::string storedBefore = stored("big");
    take(kPlugins);

    EXPECT_EQ(set("big", {"big", "/volume3/big", ""}), KLIB_ERR_COPY_FAILED);
    EXPECT_EQ(take(kPlugins), set_stage("--pre", origin("big", "/volume1/big"), now("big", "/volume3/big"), 0) +
                                  set_stage("--post", origin("big", "/volume1/big"), now("big", "/volume3/big"), -1));
    EXPECT_EQ(sb().read(KEST_SHARE_SMB_CONF), confBefore);
    EXPECT_NE(samba_section("big").find("\tpath = /volume1/big\n"), std::string::npos);
    EXPECT_EQ(stored("big"), storedBefore);
    EXPECT_EQ(exports(), export_line("/volume1/big"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sb().read("/volume1/big/f" + std::to_string(i)), content(i)) << i;
    EXPECT_FALSE(sb().exists("/volume3/big"));
    EXPECT_TRUE(tmp_empty("/volume3"));
}

// Deleted with its data, a share's metadata companions go into @tmp with
// its folder and the background removal takes both: a new share of the
// same name starts without the old one's metadata.
TEST_F(ShareLifecycleSandbox, DeletionTakesTheFolderCompanionsAlong) {
    ASSERT_EQ(set(nullptr, {"pics", "/volume1/pics", ""}), 0);
    sb().write("/volume1/pics/a.jpg", "a");
    sb().write("/volume1/@eaDir/pics@KestEAStream", "old metadata");
    sb().write("/volume1/@eaDir/pics/queue", "old queue");
    EXPECT_EQ(del({"pics"}, 1), "0 0x0000");
    EXPECT_FALSE(sb().exists("/volume1/pics"));
    EXPECT_FALSE(sb().exists("/volume1/@eaDir/pics"));
    EXPECT_FALSE(sb().exists("/volume1/@eaDir/pics@KestEAStream"));
    const auto parked_gone = [&] {
        if (!tmp_empty("/volume1") && sb().list("/volume1/@tmp") != std::vector<std::string>{"@eaDir"}) return false;
        return !sb().exists("/volume1/@tmp/@eaDir") || sb().list("/volume1/@tmp/@eaDir").empty();
    };
    for (int i = 0; i < 100 && !parked_gone(); ++i) ::usleep(100000);
    EXPECT_TRUE(parked_gone());
    EXPECT_TRUE(log_matching(sb(), "Fail to move the EA").empty());
    ASSERT_EQ(set(nullptr, {"pics", "/volume1/pics", ""}), 0);
    EXPECT_FALSE(sb().exists("/volume1/@eaDir/pics"));
    EXPECT_FALSE(sb().exists("/volume1/@eaDir/pics@KestEAStream"));
}

// A kernel without renameat2: a clean deletion still parks the folder
// and takes it away.
TEST_F(ShareLifecycleSandbox, ACleanDeletionGoesThroughWithoutRenameat2) {
    ASSERT_EQ(set(nullptr, {"pics", "/volume1/pics", ""}), 0);
    sb().write("/volume1/pics/a.jpg", "a");
    auto r = sb().call([] {
        REQUIRE(kest::test::lose_renameat2());
        const char *names[] = {"pics"};
        KLIB_MRESULT *m = KLIBCMResultAlloc();
        const int rc = KESTShareDelete(names, 1, 1, &m);
        const unsigned code = static_cast<unsigned>(m->coreError[0]);
        KLIBCMResultFree(m);
        std::printf("%d 0x%04X", rc, code);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "0 0x0000");
    EXPECT_FALSE(sb().exists("/volume1/pics"));
    EXPECT_EQ(section("pics"), "");
}

// Anyone may listen at the index daemon's name and fill its backlog: the
// deletion of several indexed shares tells each one's daemon without
// waiting on that listener, and never while others wait on the lock.
TEST_F(ShareLifecycleSandbox, AUsersFullListenerAtTheIndexSocketHoldsNoDeletionUp) {
    model("maxdisks=\"4\"\nsupportfileindex=\"yes\"\nsupportNFS=\"yes\"\n");
    std::string sections = "[global]\n\tworkgroup = HOME\n";
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "idx" + std::to_string(i);
        sb().mkdir("/volume1/" + name, 0777);
        sections += share_section(name, "/volume1/" + name, "\tfileindex=yes\n");
        names.push_back(name);
    }
    conf(sections);
    auto r = sb().call([&] {
        kest::test::OtherUserHolder user([] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", KEST_FINDEX_SOCKET);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 0) != 0)
                return 1;
            const int mine = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            return ::connect(mine, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? 0 : 2;
        });
        REQUIRE(user.result() == 0);
        std::vector<const char *> p;
        for (const std::string &n : names) p.push_back(n.c_str());
        KLIB_MRESULT *m = KLIBCMResultAlloc();
        const auto began = std::chrono::steady_clock::now();
        const int rc = KESTShareDelete(p.data(), static_cast<int>(p.size()), 0, &m);
        const auto took = std::chrono::steady_clock::now() - began;
        KLIBCMResultFree(m);
        REQUIRE(rc == 0);
        // Five waits of the exchange's 3 s each (15 s), or none: the bound
        // leaves a slow, loaded machine room for the deletion's own work.
        REQUIRE(took < std::chrono::seconds(10));
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << "failed at line " << r.value << "\n" << r.err;
    for (const std::string &n : names) EXPECT_EQ(stored(n.c_str())[0], '-') << n;
}

// The default share never names a deleted one: its deletion hands the
// default to the "public" share while that one stands, else clears it;
// deleting another share leaves it alone.
TEST_F(ShareLifecycleSandbox, DeletingTheDefaultShareMovesTheDefault) {
    struct Case {
        const char *before;
        std::vector<std::string> deleted;
        const char *after;
    };
    const Case cases[] = {
        {"docs", {"docs"}, "public"},          {"Docs", {"docs"}, "public"},
        {"public", {"public"}, ""},            {"docs", {"docs", "public"}, ""},
        {"docs", {"public"}, "docs"},          {"docs", {"nothere"}, "docs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.deleted.size() << " deleted, first "
                                        << c.deleted[0]);
        for (const char *name : {"docs", "public"}) {
            if (stored(name)[0] == '-') {
                ASSERT_EQ(set(nullptr, {name, std::string("/volume1/") + name, ""}), 0);
            }
        }
        sb().write("/etc/kestinfo.conf", std::string("runsamba=no\ndefshare=\"") + c.before + "\"\n");
        del(c.deleted, 0);
        const std::string keys = share_keys();
        const auto at = keys.find("defshare=");
        EXPECT_EQ(keys.substr(at, keys.find('\n', at) + 1 - at), std::string("defshare=\"") + c.after + "\"\n");
    }
}

// An open encrypted share given another path, on its own volume or the
// other, with or without a new name, or by a move killed before or after
// smb.conf names the new path and settled by the next call, or one whose
// copy cannot be put in place: only its lower directory and key files move,
// nothing plain lands on a disk, and it is mounted again, where it ends,
// only from a key file that holds the passphrase (automatic unlock). Any
// other ends locked there, never mounted with its check value, its data
// whole in its lower directory, and unlocks with its passphrase.
TEST_F(ShareLifecycleSandbox, AnOpenEncryptedShareMovedIsMountedAgainOnlyWithItsPassphrase) {
    constexpr uint32_t kEnc = KEST_SHARE_ATTR_ENCRYPTED, kAuto = kEnc | KEST_SHARE_ATTR_AUTODECRYPT;
    // How the move runs: whole, killed, or failing.
    enum class Run { Whole, KilledBeforeDump, KilledAfterDump, PlaceFails };
    struct Case {
        const char *what, *name, *to, *volume;
        Run run;
    };
    const std::string options = std::string("key=passphrase:passphrase_passwd_fd=0,ecryptfs_cipher=aes,") +
                                "ecryptfs_key_bytes=32,ecryptfs_passthrough=n,no_sig_cache," +
                                "ecryptfs_enable_filename_crypto=y";
    for (const uint32_t attr : {kEnc, kAuto}) {
        const bool reopens = attr & KEST_SHARE_ATTR_AUTODECRYPT;
        for (const Case &c : {Case{"on its volume", "a", "a", "/volume1", Run::Whole},
                              Case{"renamed with a new path", "b", "b2", "/volume1", Run::Whole},
                              Case{"to another volume", "c", "c", "/volume2", Run::Whole},
                              Case{"killed before smb.conf names it", "d", "d2", "/volume2", Run::KilledBeforeDump},
                              Case{"killed after smb.conf names it", "e", "e2", "/volume2", Run::KilledAfterDump},
                              Case{"not put in place", "f", "f2", "/volume2", Run::PlaceFails}}) {
            SCOPED_TRACE(std::string(c.what) + (reopens ? ", automatic unlock" : ", passphrase"));
            // Names and folders of their own for each kind of key file.
            const std::string kind = reopens ? "p" : "k", name = kind + c.name, to = kind + c.to;
            const std::string was = "/volume1/" + name, path = std::string(c.volume) + "/" + to + "_moved";
            encrypted_share(name, attr);
            const std::size_t mountsBefore = sb().calls(kMount).size();
            sb().remove("/tmp/mount.pass");
            const auto r = sb().call([&] {
                namespace sh = kest::sdk::share;
                g_move = sh::change_peers.move;
                g_enc = sh::change_peers.enc_action;
                if (c.run == Run::KilledBeforeDump) sh::change_peers.enc_action = enc_killed_at_key_move;
                if (c.run == Run::KilledAfterDump) sh::change_peers.move = move_killed_in_place;
                if (c.run == Run::PlaceFails) sh::change_peers.move = move_placing_nothing;
                Rec rec{to, path, "", "", "", "", attr};
                KESTSHARE share = rec.share();
                return KESTShareSet(name.c_str(), &share, nullptr) == 0 ? 0 : KLIBCErrorGet();
            });
            if (c.run == Run::Whole || c.run == Run::PlaceFails) {
                ASSERT_TRUE(r.exited) << r.err;
                EXPECT_EQ(r.value, c.run == Run::Whole ? 0 : KLIB_ERR_MOVE_FAILED);
            } else {
                ASSERT_EQ(r.signal, SIGKILL) << r.err;
                next_call(true);
            }
            // Where the share ends: the old side when the kill came before
            // smb.conf named the new one, or the copy failed.
            const bool back = c.run == Run::KilledBeforeDump || c.run == Run::PlaceFails;
            const std::string at = back ? was : path, gone = back ? path : was, owner = back ? name : to;
            const auto lower_of = [](const std::string &p) {
                const std::size_t slash = p.rfind('/');
                return p.substr(0, slash + 1) + "@" + p.substr(slash + 1) + "@";
            };
            const auto mountCalls = sb().calls(kMount);
            ASSERT_GE(mountCalls.size(), mountsBefore);
            const std::vector<kest::appliance::StandInCall> made(mountCalls.begin() + mountsBefore,
                                                                 mountCalls.end());
            if (reopens) {
                ASSERT_EQ(made.size(), 1u);
                EXPECT_EQ(made[0].argv, (std::vector<std::string>{kMount, lower_of(at), at, "-o", options}));
                EXPECT_EQ(sb().read("/tmp/mount.pass"), std::string("passphrase_passwd=") + kPass + "\n");
                EXPECT_EQ(mounts(), at + "\n");
                EXPECT_EQ(sb().read(at + "/a.txt"), "a");
            } else {
                EXPECT_EQ(made.size(), 0u) << "mounted with " << (made.empty() ? "" : sb().read("/tmp/mount.pass"));
                EXPECT_FALSE(sb().exists("/tmp/mount.pass"));
                EXPECT_EQ(mounts(), "");
                EXPECT_FALSE(sb().exists(at));
            }
            EXPECT_EQ(sb().read(lower_of(at) + "/a.txt"), "a");
            // A lower directory put in place from @tmp is root's alone.
            if (!back && std::string(c.volume) == "/volume2") {
                EXPECT_EQ(sb().lstat(lower_of(at)).st_mode & 07777, 0700u);
            }
            EXPECT_FALSE(sb().exists(gone));
            EXPECT_FALSE(sb().exists(lower_of(gone)));
            if (name != to) {
                EXPECT_EQ(section(back ? to : name), "");
            }
            const std::string sec = section(owner);
            EXPECT_NE(sec.find("\tpath=" + at + "\n\tguest ok=yes\n\tbrowseable=" + (reopens ? "yes" : "no") +
                               "\n\tencryption=" + (reopens ? "yes" : "show") + "\n"),
                      std::string::npos)
                << sec;
            EXPECT_EQ(sec.find("\tforbidden="), std::string::npos) << sec;
            EXPECT_EQ(stored(owner.c_str()), owner + " " + at + (reopens ? " 0x6" : " 0x3"));
            EXPECT_EQ(key_owners().count(owner), 1u);
            EXPECT_EQ(key_owners().size(), 1u);
            EXPECT_TRUE(tmp_empty("/volume1"));
            EXPECT_TRUE(tmp_empty("/volume2"));
            EXPECT_FALSE(sb().exists("/usr/kest/etc/.share.intent"));

            // Locked, then unlocked with the passphrase as its key file asks.
            EXPECT_EQ(enc(KEST_SHARE_ENC_LOCK, owner.c_str()), 0);
            EXPECT_EQ(mounts(), "");
            EXPECT_EQ(enc(KEST_SHARE_ENC_UNLOCK, owner.c_str(), kPass, KEST_SHARE_ENC_KEY_BY_SHARE), 0);
            EXPECT_EQ(mounts(), at + "\n");
            EXPECT_EQ(sb().read(at + "/a.txt"), "a");
            EXPECT_EQ(sb().read("/tmp/mount.pass"), std::string("passphrase_passwd=") + kPass + "\n");
            EXPECT_EQ(del({owner}, 1), "0 0x0000");
            ASSERT_TRUE(sb().list(kEncDir).empty());
        }
    }
}

// An encrypted share renamed where it stands, locked or open, or in other
// letter case: its lower directory and its mount stay, its key files follow
// the name, so it locks and unlocks under the new name with its passphrase
// alone and no key file is left for a share made later under the old one.
// A rewrap that fails leaves the share and its key files as they were.
TEST_F(ShareLifecycleSandbox, AnEncryptedShareRenamedInPlaceTakesItsKeyFiles) {
    struct Case {
        bool open;
        const char *to;
    };
    for (const Case &c : {Case{false, "docs2"}, Case{true, "docs2"}, Case{true, "Docs"}}) {
        SCOPED_TRACE(std::string(c.open ? "open, to " : "locked, to ") + c.to);
        encrypted_share("docs");
        if (!c.open) {
            ASSERT_EQ(enc(KEST_SHARE_ENC_LOCK, "docs"), 0);
        }
        const std::map<std::string, int> keys = key_owners();
        ASSERT_EQ(keys.size(), 1u);
        const std::map<std::string, int> moved{{c.to, keys.at("docs")}};
        const std::string mount = c.open ? "/volume1/docs\n" : "";
        const uint32_t state = KEST_SHARE_ATTR_ENCRYPTED | (c.open ? 0 : KEST_SHARE_ATTR_LOCKED);
        const Rec renamed{c.to, "/volume1/docs", "", "", "", "", state};

        sb().write("/tmp/rewrap.fail", "");
        EXPECT_EQ(set("docs", renamed), KLIB_ERR_AUX_COMMAND);
        sb().remove("/tmp/rewrap.fail");
        EXPECT_EQ(key_owners(), keys);
        EXPECT_EQ(mounts(), mount);
        EXPECT_NE(section("docs"), "");
        EXPECT_EQ(section(c.to), "");

        ASSERT_EQ(set("docs", renamed), 0);
        EXPECT_EQ(key_owners(), moved);
        EXPECT_EQ(mounts(), mount);
        EXPECT_EQ(stored(c.to), std::string(c.to) + " /volume1/docs 0x" + std::to_string(state));
        EXPECT_EQ(section("docs"), "");

        EXPECT_EQ(enc(KEST_SHARE_ENC_LOCK, c.to), 0);
        EXPECT_EQ(mounts(), "");
        EXPECT_EQ(enc(KEST_SHARE_ENC_UNLOCK, c.to, "not the pass word", KEST_SHARE_ENC_KEY_CHECK), 0xA800);
        EXPECT_EQ(mounts(), "");
        EXPECT_EQ(enc(KEST_SHARE_ENC_UNLOCK, c.to, kPass, KEST_SHARE_ENC_KEY_CHECK), 0);
        EXPECT_EQ(mounts(), "/volume1/docs\n");
        EXPECT_EQ(sb().read("/volume1/docs/a.txt"), "a");
        EXPECT_EQ(sb().read("/tmp/mount.pass"), std::string("passphrase_passwd=") + kPass + "\n");
        EXPECT_EQ(enc(KEST_SHARE_ENC_LOCK, c.to), 0);
        EXPECT_EQ(mounts(), "");
        EXPECT_EQ(key_owners(), moved);
        EXPECT_FALSE(sb().exists("/usr/kest/etc/.share.intent"));
        EXPECT_EQ(del({c.to}, 1), "0 0x0000");
        ASSERT_TRUE(sb().list(kEncDir).empty());
    }
}

// A decryption in place, to another volume, or with a new name and folder,
// ends with the plain data at the new path alone, its export rule there,
// no mount, lower directory or key file left. One whose copy cannot be put
// in place after smb.conf named it plain stays encrypted with its data and
// its rule: mounted again from a key file that holds the passphrase
// (automatic unlock), else locked, never mounted with another key, and
// unlocked again with its passphrase.
TEST_F(ShareLifecycleSandbox, ADecryptionEndsPlainAtItsNewPathOrStaysEncrypted) {
    constexpr uint32_t kEnc = KEST_SHARE_ATTR_ENCRYPTED, kAuto = kEnc | KEST_SHARE_ATTR_AUTODECRYPT;
    struct Case {
        const char *what, *name, *to, *path;
        uint32_t attr;
        bool placeFails;
    };
    for (const Case &c : {Case{"in place", "a", "a", "/volume1/a", kEnc, false},
                          Case{"to another volume", "c", "c", "/volume2/c", kAuto, false},
                          Case{"renamed", "d", "d2", "/volume1/d2", kEnc, false},
                          Case{"in place, not put in place", "e", "e", "/volume1/e", kEnc, true},
                          Case{"automatic unlock, not put in place", "f", "f", "/volume1/f", kAuto, true},
                          Case{"to another volume, not put in place", "g", "g", "/volume2/g", kEnc, true}}) {
        SCOPED_TRACE(c.what);
        encrypted_share(c.name, c.attr);
        const std::string was = std::string("/volume1/") + c.name, lower = std::string("/volume1/@") + c.name + "@";
        sb().write("/etc/exports", export_line(was));
        const std::map<std::string, int> keys = key_owners();
        ASSERT_TRUE(keys.count(c.name));
        sb().remove("/tmp/mount.pass");
        const auto r = sb().call([&c] {
            g_move = kest::sdk::share::change_peers.move;
            if (c.placeFails) kest::sdk::share::change_peers.move = move_placing_nothing;
            Rec rec{c.to, c.path, ""};
            KESTSHARE sh = rec.share();
            return KESTShareSet(c.name, &sh, nullptr) == 0 ? 0 : KLIBCErrorGet();
        });
        ASSERT_TRUE(r.exited) << r.err;
        const int rc = r.value;
        EXPECT_TRUE(tmp_empty("/volume1"));
        EXPECT_TRUE(tmp_empty("/volume2"));
        if (!c.placeFails) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(sb().read(std::string(c.path) + "/a.txt"), "a");
            EXPECT_FALSE(mounted(was));
            EXPECT_EQ(sb().exists(was), was == c.path);
            EXPECT_FALSE(sb().exists(lower));
            EXPECT_EQ(key_owners().count(c.name), 0u);
            EXPECT_EQ(stored(c.to), std::string(c.to) + " " + c.path + " 0x0");
            if (std::string(c.to) != c.name) {
                EXPECT_EQ(section(c.name), "");
            }
            EXPECT_EQ(section(c.to).find("\tencryption="), std::string::npos);
            EXPECT_EQ(exports(), export_line(c.path));
            continue;
        }
        EXPECT_EQ(rc, KLIB_ERR_MOVE_FAILED);
        EXPECT_EQ(sb().read(lower + "/a.txt"), "a");
        EXPECT_EQ(key_owners(), keys);
        EXPECT_EQ(exports(), export_line(was));
        EXPECT_FALSE(sb().exists(c.path) && std::string(c.path) != was);
        const std::string sec = section(c.name);
        EXPECT_NE(sec.find("\tpath=" + was + "\n"), std::string::npos) << sec;
        EXPECT_NE(sec.find("\tencryption="), std::string::npos) << sec;
        if (c.attr & KEST_SHARE_ATTR_AUTODECRYPT) {
            EXPECT_TRUE(mounted(was));
            EXPECT_EQ(sb().read(was + "/a.txt"), "a");
            EXPECT_EQ(sb().read("/tmp/mount.pass"), std::string("passphrase_passwd=") + kPass + "\n");
            EXPECT_EQ(stored(c.name), std::string(c.name) + " " + was + " 0x6");
            continue;
        }
        EXPECT_FALSE(mounted(was));
        EXPECT_FALSE(sb().exists("/tmp/mount.pass")) << "mounted again, with what its key file holds";
        EXPECT_EQ(stored(c.name), std::string(c.name) + " " + was + " 0x3");
        EXPECT_EQ(enc(KEST_SHARE_ENC_UNLOCK, c.name, kPass, KEST_SHARE_ENC_KEY_CHECK), 0);
        EXPECT_EQ(sb().read(was + "/a.txt"), "a");
    }
}

// A record read before another process locked or unlocked the share, then
// stored with a change of its own (a comment, a new name): the share stays
// locked or open as the other process left it, its mount and its record
// agreeing. A decryption of a share locked meanwhile is refused (0x0D00):
// stored plain, it would show none of the data its lower directory keeps.
TEST_F(ShareLifecycleSandbox, AChangeFromARecordReadBeforeALockOrUnlockKeepsItsState) {
    constexpr uint32_t kOpen = KEST_SHARE_ATTR_ENCRYPTED, kLocked = kOpen | KEST_SHARE_ATTR_LOCKED;
    struct Case {
        const char *what, *name;
        uint32_t stored;
        int meanwhile;
        const char *to;
        int rc;
    };
    for (const Case &c : {Case{"locked meanwhile", "a", kOpen, KEST_SHARE_ENC_LOCK, "a", 0},
                          Case{"unlocked meanwhile", "b", kLocked, KEST_SHARE_ENC_UNLOCK, "b", 0},
                          Case{"locked meanwhile, then renamed", "c", kOpen, KEST_SHARE_ENC_LOCK, "c2", 0},
                          Case{"locked meanwhile, then decrypted", "d", 0, KEST_SHARE_ENC_LOCK, "d",
                               KLIB_ERR_INVALID_ARG}}) {
        SCOPED_TRACE(c.what);
        encrypted_share(c.name);
        const std::string path = std::string("/volume1/") + c.name;
        if (c.meanwhile == KEST_SHARE_ENC_UNLOCK) {
            ASSERT_EQ(enc(KEST_SHARE_ENC_LOCK, c.name), 0);
        }
        ASSERT_EQ(enc(c.meanwhile, c.name, kPass, KEST_SHARE_ENC_KEY_CHECK), 0);
        const bool open = c.meanwhile == KEST_SHARE_ENC_UNLOCK;
        ASSERT_EQ(mounted(path), open);
        EXPECT_EQ(set(c.name, {c.to, path, "Later", "", "", "", c.stored}), c.rc);
        EXPECT_EQ(mounted(path), open);
        EXPECT_EQ(stored(c.to), std::string(c.to) + " " + path + (open ? " 0x2" : " 0x3"));
        EXPECT_EQ(section(c.to).find("\tcomment=\"Later\"\n") != std::string::npos, c.rc == 0) << section(c.to);
        EXPECT_EQ(sb().read(std::string("/volume1/@") + c.name + "@/a.txt"), "a");
    }
}
