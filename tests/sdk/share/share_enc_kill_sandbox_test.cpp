// A share's encryption killed before each of its writes, renames and syncs,
// then one more share call: smb.conf, the database, /etc/exports, the
// folder, the encrypted mount and the key files agree, all plain as before
// or all encrypted.
#include <signal.h>

#include <map>
#include <sstream>
#include <string>

#include "killpoint.hpp"
#include "kestshare.h"
#include "share_enc_fixture.hpp"
#include "share_fixture.hpp"
#include "testsupport.hpp"

using namespace kest::share_test;
namespace sm = kest::testing::space_map;

namespace {

constexpr std::size_t kMiB = 1u << 20;
constexpr char kRule[] = "\t*(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)\n";

class ShareEncKillSandbox : public ShareSandboxBase {
protected:
    void SetUp() override {
        ShareSandboxBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        model("maxdisks=\"4\"\ninternalportcfg=\"0xff\"\nsupportNFS=\"yes\"\n");
        sb().write(sm::kPath, sm::file(sm::md_space("/dev/md2", "/volume1")));
        sb().tmpfs("/volume1", 8 * kMiB, "/dev/md2");
        sb().write(KEST_NFS_EXPORTENT_LIB, kest::testing::read_file(KEST_EXPORTENT_STANDIN_LIB), 0755);
        for (const char *tool : {"/usr/kest/bin/kestacltool", "/usr/kest/bin/kestindex"}) sb().standin(tool);
        encryption_tools(sb());
        sized_key_tools(sb());
    }

    std::string sh(const std::string &script) {
        auto r = sb().run({"/bin/sh", "-c", script});
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }

    // The plain share "docs" with its passphrase key written, nothing left
    // from the last attempt; the key files as they are then.
    void reset() {
        sh("/bin/umount /volume1/docs 2>/dev/null; rm -rf /volume1/* /volume1/@* " + std::string(kEncDir) + "/*");
        if (sb().exists(KEST_SHARE_DB_PATH)) sb().remove(KEST_SHARE_DB_PATH);
        conf("[global]\n\tworkgroup = HOME\n" + share_section("docs", "/volume1/docs"));
        sb().write("/volume1/docs/a.txt", "a");
        sb().write("/etc/exports", std::string("/volume1/docs") + kRule);
        sb().write("/etc/kestinfo.conf", "runsamba=no\nftpanonymousroot=\"docs\"\ndefshare=\"docs\"\n");
        auto r = sb().call([] {
            KEST_SHARE_ENC_INFO in{};
            std::snprintf(in.szName, sizeof in.szName, "docs");
            std::snprintf(in.szPassphrase, sizeof in.szPassphrase, "%s", kPass);
            in.keyMode = KEST_SHARE_ENC_KEY_PASSPHRASE;
            return KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_WRITE, &in);
        });
        ASSERT_TRUE(r.exited && r.value == 0) << r.err;
        keysBefore_ = key_files();
        ASSERT_FALSE(keysBefore_.empty());
    }

    std::map<std::string, std::string> key_files() {
        std::map<std::string, std::string> files;
        for (const std::string &n : sb().list(kEncDir)) files[n] = sb().read(std::string(kEncDir) + "/" + n);
        return files;
    }

    // What disagrees with the share being plain (or encrypted), "" when
    // nothing does.
    std::string disagrees(bool encrypted) {
        std::string why;
        const std::string sec = section("docs");
        if (sec.find("\tpath=/volume1/docs\n") == std::string::npos) why += " smb.conf";
        if (sec.find("\tforbidden=") != std::string::npos) why += " forbidden";
        if ((sec.find("\tencryption=yes\n") != std::string::npos) != encrypted) why += " encryption";
        auto r = sb().call([] {
            KESTSHARE *s = nullptr;
            if (KESTShareGet("docs", &s) != 0) return -1;
            const int attr = static_cast<int>(s->attr & (KEST_SHARE_ATTR_ENCRYPTED | KEST_SHARE_ATTR_LOCKED));
            KESTShareFree(s);
            return attr;
        });
        if (!r.exited || r.value != (encrypted ? KEST_SHARE_ATTR_ENCRYPTED : 0))
            why += " database(" + std::to_string(r.value) + ")";
        if (sb().read("/etc/exports").find("/volume1/docs\t") == std::string::npos) why += " exports";
        if (sh("cat /volume1/docs/a.txt") != "a") why += " folder";
        // Mounts below the volume: the share's own while it is open, no other.
        std::istringstream info(sh("cat /proc/self/mountinfo"));
        std::string mounts;
        for (std::string line; std::getline(info, line);) {
            std::istringstream fields(line);
            std::string id, parent, dev, root, point;
            fields >> id >> parent >> dev >> root >> point;
            if (point.rfind("/volume1/", 0) == 0) mounts += point + " ";
        }
        if (mounts != (encrypted ? "/volume1/docs " : "")) why += " mounts(" + mounts + ")";
        if (sb().exists("/volume1/@docs@") != encrypted) why += " lower";
        const auto keys = key_files();
        if (encrypted ? !keys.count("docs") || keys == keysBefore_ : keys != keysBefore_) why += " key files";
        return why;
    }

    std::map<std::string, std::string> keysBefore_;
};

int encrypt_docs() {
    ShareRec rec{"docs", "/volume1/docs", ""};
    rec.attr = KEST_SHARE_ATTR_ENCRYPTED;
    KESTSHARE s = rec.share();
    return KESTShareSet("docs", &s, nullptr);
}

}  // namespace

TEST_F(ShareEncKillSandbox, AnEncryptionKilledAtEveryWriteIsSettledToOneSide) {
    const int points = kest::test::each_kill_point(
        [&](int k) {
            reset();
            auto r = sb().call([k] {
                kest_killpoint_arm(k);
                return encrypt_docs();
            });
            if (r.signal == SIGKILL) return true;
            EXPECT_TRUE(r.exited && r.value == 0) << k << " " << r.err;
            return false;
        },
        [&](int k) {
            // Every other kill is settled by a look-up alone.
            next_call(k % 2 == 0);
            const std::string plain = disagrees(false), enc = disagrees(true);
            EXPECT_TRUE(plain.empty() || enc.empty()) << "killed at " << k << ": plain:" << plain << " / encrypted:" << enc;
            const std::string left = sh("ls -a /volume1 /volume1/@tmp 2>/dev/null");
            EXPECT_EQ(left.find("_bkp"), std::string::npos) << k << ": " << left;
            EXPECT_FALSE(sb().exists("/usr/kest/etc/.share.intent")) << k;
        });
    EXPECT_GT(points, 3);
    EXPECT_EQ(disagrees(true), "");
}

// A key file that cannot be read cannot be put back by a rollback: the
// encryption fails as a failed key read does, before it changes anything.
TEST_F(ShareEncKillSandbox, AKeyFileThatCannotBeReadStopsTheEncryptionUnchanged) {
    reset();
    const std::string unreadable = std::string(kEncDir) + "/docs@unreadable";
    sb().mkdir(unreadable, 0700);
    auto r = sb().call([] { return encrypt_docs() == 0 ? 0 : KLIBCErrorGet(); });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, KLIB_ERR_READ_FAILED);
    EXPECT_TRUE(sb().exists(unreadable));
    EXPECT_FALSE(sb().exists("/usr/kest/etc/.share.intent"));
    sb().remove(unreadable);
    EXPECT_EQ(disagrees(false), "");
}
