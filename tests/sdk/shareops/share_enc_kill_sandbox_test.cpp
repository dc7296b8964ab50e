// A share's encryption, decryption, or its rename or move while encrypted,
// killed before each of its writes, renames and syncs, then one more share
// call: smb.conf, the database, /etc/exports, the folder, the encrypted
// mount, the lower directory and the key files agree, all as before or all
// as after.
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "killpoint.hpp"
#include "kestshare.h"
#include "share_enc_fixture.hpp"
#include "share_fixture.hpp"
#include "two_volumes_fixture.hpp"
#include "tree_snapshot.hpp"
#include "testsupport.hpp"

using namespace kest::share_test;

namespace {

constexpr char kRule[] = "\t*(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)\n";

class ShareEncKillSandbox : public ShareSandboxBase {
protected:
    void SetUp() override {
        ShareSandboxBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        kest::share_test::two_volumes_with_nfs(sb());
        encryption_tools(sb());
        sized_key_tools(sb());
    }

    // The names in a directory of the root, none when it is absent.
    std::vector<std::string> names(const std::string &dir) {
        return sb().exists(dir) ? sb().list(dir) : std::vector<std::string>{};
    }
    // "<volume>/<name>\n" for each name of both volumes that `keep` takes.
    template <class Keep>
    std::string volume_entries(Keep keep) {
        std::string out;
        for (const char *v : {"/volume1", "/volume2"})
            for (const std::string &n : names(v))
                if (keep(n)) out += std::string(v) + "/" + n + "\n";
        return out;
    }
    // The mount points below the volumes, one a line in mount order, read
    // by this process from the keeper's table (no program is run).
    std::string volume_mounts() {
        const std::string root = sb().base() + "/root";
        std::istringstream table(kest::testing::read_file("/proc/" + std::to_string(sb().keeper_pid()) + "/mountinfo"));
        std::string out;
        for (std::string line; std::getline(table, line);) {
            std::istringstream f(line);
            std::string id, parent, dev, within, point;
            f >> id >> parent >> dev >> within >> point;
            if (point.rfind(root, 0) != 0) continue;
            point.erase(0, root.size());
            if (point.rfind("/volume1/", 0) == 0 || point.rfind("/volume2/", 0) == 0) out += point + "\n";
        }
        return out;
    }

    std::string sh(const std::string &script) {
        auto r = sb().run({"/bin/sh", "-c", script});
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }

    // The plain share "docs" with its passphrase key written, nothing left
    // from the last attempt; the key files as they are then.
    void reset() {
        sh("for m in $(grep -o ' /volume[12]/[^ ]*' /proc/self/mountinfo); do /bin/umount $m; done; "
           "rm -rf /volume[12]/* /volume[12]/@* " + std::string(kEncDir) + "/*");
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
        plainKeys_ = keysBefore_;
        encKeys_.reset();
    }

    std::map<std::string, std::string> key_files() {
        std::map<std::string, std::string> files;
        for (const std::string &n : sb().list(kEncDir)) files[n] = sb().read(std::string(kEncDir) + "/" + n);
        return files;
    }

    // A state of the share: its name and path, plain or encrypted and open
    // (or locked), and its key files, or none kept for a side that makes a
    // new key.
    struct Side {
        std::string name, path;
        bool encrypted;
        std::optional<std::map<std::string, std::string>> keys;
        bool locked = false;
    };

    // What disagrees with the side, "" when nothing does.
    std::string disagrees(const Side &side) {
        std::string why;
        const std::string sec = section(side.name);
        if (sec.find("\tpath=" + side.path + "\n") == std::string::npos) why += " smb.conf";
        for (const char *other : {"docs", "docs2"})
            if (other != side.name && !section(other).empty()) why += std::string(" section ") + other;
        if (sec.find("\tforbidden=") != std::string::npos) why += " forbidden";
        const char *state = side.locked ? "\tencryption=show\n" : "\tencryption=yes\n";
        if ((sec.find(state) != std::string::npos) != side.encrypted) why += " encryption";
        auto r = sb().call([name = side.name] {
            KESTSHARE *s = nullptr;
            if (KESTShareGet(name.c_str(), &s) != 0) return -1;
            const int attr = static_cast<int>(s->attr & (KEST_SHARE_ATTR_ENCRYPTED | KEST_SHARE_ATTR_LOCKED));
            KESTShareFree(s);
            return attr;
        });
        const int attr = side.encrypted ? KEST_SHARE_ATTR_ENCRYPTED | (side.locked ? KEST_SHARE_ATTR_LOCKED : 0) : 0;
        if (!r.exited || r.value != attr)
            why += " database(" + std::to_string(r.value) + ")";
        // Looked at from this process: each program run is a fork of this
        // large sanitized process. A locked share keeps its data in the
        // lower directory alone.
        std::string exported;
        std::istringstream rules(sb().read("/etc/exports"));
        for (std::string line; std::getline(rules, line);)
            if (line.rfind("/volume", 0) == 0) exported += line.substr(0, line.find('\t')) + "\n";
        if (exported != side.path + "\n") why += " exports";
        const std::size_t slash = side.path.rfind('/');
        const std::string lower = side.path.substr(0, slash + 1) + "@" + side.path.substr(slash + 1) + "@";
        const std::string data = (side.locked ? lower : side.path) + "/a.txt";
        if (!sb().exists(data) || sb().read(data) != "a") why += " folder";
        if (volume_entries([](const std::string &n) { return n[0] != '.' && n[0] != '@'; }) !=
            (side.locked ? "" : side.path + "\n"))
            why += " folders";
        // The share's own mount while it is open, no other.
        const std::string mounts = volume_mounts();
        if (mounts != (side.encrypted && !side.locked ? side.path + "\n" : "")) why += " mounts(" + mounts + ")";
        const std::string lowers =
            volume_entries([](const std::string &n) { return n.size() > 1 && n[0] == '@' && n.back() == '@'; });
        if (lowers != (side.encrypted ? lower + "\n" : "")) why += " lower(" + lowers + ")";
        const auto keys = key_files();
        // New keys: the side's name's alone, as many as it had.
        bool others = false;
        for (const auto &k : keys) others |= k.first.substr(0, k.first.find('@')) != side.name;
        if (side.keys ? keys != *side.keys
                      : !keys.count(side.name) || others || keys == keysBefore_ ||
                            (encKeys_ && keys.size() != encKeys_->size()))
            why += " key files";
        return why;
    }
    // What is left of "docs" once deleted with its data, "" when nothing.
    std::string left_of_deleted() {
        std::string why;
        if (!section("docs").empty()) why += " smb.conf";
        auto r = sb().call([] {
            KESTSHARE *s = nullptr;
            const int rc = KESTShareGet("docs", &s);
            KESTShareFree(s);
            return rc;
        });
        if (!r.exited || r.value == 0) why += " database";
        if (sb().read("/etc/exports").find("/volume1/docs\t") != std::string::npos) why += " exports";
        const std::string entries =
            volume_entries([](const std::string &n) { return n[0] != '.' && n != "@tmp" && n != "@eaDir"; });
        if (!entries.empty()) why += " folders(" + entries + ")";
        if (!volume_mounts().empty()) why += " mounts";
        if (!key_files().empty()) why += " key files";
        return why;
    }

    std::string disagrees(bool encrypted) {
        return disagrees({"docs", "/volume1/docs", encrypted, encrypted ? encKeys_ : plainKeys_});
    }

    SkipPauses skipPauses_;
    std::map<std::string, std::string> keysBefore_;
    // The key files of the plain and the encrypted "docs", when kept.
    std::optional<std::map<std::string, std::string>> plainKeys_, encKeys_;
};

int set_docs(uint32_t attr) {
    ShareRec rec{"docs", "/volume1/docs", ""};
    rec.attr = attr;
    KESTSHARE s = rec.share();
    return KESTShareSet("docs", &s, nullptr);
}
int encrypt_docs() { return set_docs(KEST_SHARE_ATTR_ENCRYPTED); }
int decrypt_docs() { return set_docs(0); }
int move_docs(const char *name, const char *path) {
    ShareRec rec{name, path, ""};
    rec.attr = KEST_SHARE_ATTR_ENCRYPTED;
    KESTSHARE s = rec.share();
    return KESTShareSet("docs", &s, nullptr);
}
int delete_docs() {
    const char *names[] = {"docs"};
    KLIB_MRESULT *m = KLIBCMResultAlloc();
    int rc = KESTShareDelete(names, 1, 1, &m);
    if (m->coreError[0] != 0) rc = m->coreError[0] >> 8;
    KLIBCMResultFree(m);
    // The removal in the background.
    while (::wait(nullptr) > 0) {
    }
    return rc;
}
int rename_docs() { return move_docs("docs2", "/volume1/docs2"); }
int rename_docs_in_place() { return move_docs("docs2", "/volume1/docs"); }
int move_docs_over() { return move_docs("docs", "/volume2/docs"); }

// Each attempt runs two share calls and the looks; a shard saves each
// case's starting state once: four shards.
class ShareEncKillSweep : public ShareEncKillSandbox, public kest::test::KillSharded {};

}  // namespace

TEST_P(ShareEncKillSweep, AnEncryptedShareChangeKilledAtEveryWriteIsSettledToOneSide) {
    // What the change makes of the encrypted share, or, with an empty name,
    // of "docs" itself (encrypted or plain). A share given another path
    // whose key file holds no passphrase ends locked, and locked too where
    // a kill rolls it back once its mount came off.
    struct Case {
        const char *what;
        bool fromEncrypted;
        int (*change)();
        const char *name, *path;
        bool locked;
        bool deletes = false;
    };
    for (const Case &c : {Case{"encryption", false, encrypt_docs, "", "", false},
                          Case{"decryption", true, decrypt_docs, "", "", false},
                          Case{"rename on its volume", true, rename_docs, "docs2", "/volume1/docs2", true},
                          Case{"rename in place", true, rename_docs_in_place, "docs2", "/volume1/docs", false},
                          Case{"move to another volume", true, move_docs_over, "docs", "/volume2/docs", true},
                          Case{"deletion with its data", true, delete_docs, "", "", false, true}}) {
        SCOPED_TRACE(c.what);
        // The share as the change finds it, made once: plain, or encrypted
        // and open. Each attempt starts from it laid back with all a change
        // may write: smb.conf (the very inode the database's stamp names),
        // the record, the key files, the database and temporaries in /tmp,
        // the NFS rules, the keys naming the share, the folders, the lower
        // directory and the mount.
        reset();
        if (c.fromEncrypted) {
            auto r = sb().call(encrypt_docs);
            ASSERT_TRUE(r.exited && r.value == 0) << r.err;
            encKeys_ = key_files();
            plainKeys_.emplace();
            ASSERT_EQ(disagrees(true), "");
        }
        kest::appliance::TreeSnapshot start(
            sb(), {"/usr/kest/etc", "/tmp", "/etc/exports", "/etc/kestinfo.conf", "/volume1", "/volume2"},
            {KEST_SHARE_SMB_CONF});
        ASSERT_TRUE(start.saved());
        const auto before = [&] {
            const std::string open = disagrees(c.fromEncrypted);
            if (open.empty() || !c.locked) return open;
            return disagrees({"docs", "/volume1/docs", true, encKeys_, true}).empty() ? std::string() : open;
        };
        const auto after = [&]() -> std::string {
            if (c.deletes) return left_of_deleted();
            if (!*c.name) return disagrees(!c.fromEncrypted);
            // A new name rewraps the keys; the same name keeps them.
            std::optional<std::map<std::string, std::string>> keys;
            if (std::string(c.name) == "docs") keys = encKeys_;
            return disagrees({c.name, c.path, true, keys, c.locked});
        };
        const int points = kest::test::each_kill_point(
            shard(),
            [&](int k) {
                auto r = sb().call([k, &c, &start] {
                    // Laid back before the arming: none of it is a point.
                    if (const int step = start.restore_here()) return 1000 + step;
                    kest_killpoint_arm(k);
                    return c.change();
                });
                if (r.signal == SIGKILL) return true;
                EXPECT_TRUE(r.exited && r.value == 0) << k << " (1000 + n: restoring failed at step n) " << r.err;
                return false;
            },
            [&](int k) {
                // Every other kill is settled by a look-up alone.
                next_call(k % 2 == 0);
                // The new side is looked at only when the old one does not hold.
                const std::string old = before(), now = old.empty() ? std::string() : after();
                EXPECT_TRUE(old.empty() || now.empty()) << "killed at " << k << ": before:" << old << " / after:" << now;
                for (const char *dir : {"/volume1", "/volume1/@tmp"})
                    for (const std::string &n : names(dir))
                        EXPECT_EQ(n.find("_bkp"), std::string::npos) << k << ": " << dir << "/" << n;
                for (const char *tmp : {"/volume1/@tmp", "/volume2/@tmp"})
                    EXPECT_EQ(names(tmp), std::vector<std::string>{}) << k << ": " << tmp;
                EXPECT_FALSE(sb().exists("/usr/kest/etc/.share.intent")) << k;
            });
        EXPECT_GT(points, 3);
        EXPECT_EQ(after(), "");
    }
}
KEST_KILL_SHARDS(ShareEncKillSweep, 4);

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

// A deletion of an encrypted share whose dump an administrator's edit
// refuses says "not deleted": the share stays mounted at its folder, its
// lower directory in place and its key files byte for byte.
TEST_F(ShareEncKillSandbox, AnEncryptedShareWhoseDeletionIsRefusedStaysWhole) {
    reset();
    auto e = sb().call(encrypt_docs);
    ASSERT_TRUE(e.exited && e.value == 0) << e.err;
    encKeys_ = key_files();
    plainKeys_.emplace();
    ASSERT_EQ(disagrees(true), "");
    auto r = sb().call([] {
        kest::test::HeldChild deletion({"rename", KEST_SHARE_SMB_CONF, 1}, delete_docs);
        if (!deletion.held()) return 1000 + deletion.wait();
        std::ofstream(KEST_SHARE_SMB_CONF, std::ios::app) << "[admin]\n\tpath=/volume1/admin\n";
        return deletion.wait();
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, KLIB_ERR_CHILD_FAILED >> 8);
    EXPECT_NE(section("admin"), "");
    EXPECT_EQ(disagrees(true), "");
}
