// Share operations killed before each of their writes, renames and syncs,
// then one more share call: smb.conf, the database, /etc/exports and the
// folder agree, all as before or all as asked.
#include <signal.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "killpoint.hpp"
#include "kestshare.h"
#include "share_fixture.hpp"
#include "testsupport.hpp"

namespace sm = kest::testing::space_map;

namespace {

constexpr std::size_t kMiB = 1u << 20;
constexpr char kRule[] = "\t*(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)";

// One side of an operation: the share's name, folder and whether an NFS
// rule names it, or no share.
struct Side {
    std::string name, path;
    bool exported = true;
};

struct Case {
    const char *what;
    Side before, after;
    std::function<int()> op;
};

class ShareKillSandbox : public ShareSandboxBase {
protected:
    void SetUp() override {
        ShareSandboxBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        model("maxdisks=\"4\"\ninternalportcfg=\"0xff\"\nsupportNFS=\"yes\"\n");
        sb().write(sm::kPath, sm::file(sm::md_space("/dev/md2", "/volume1") + sm::md_space("/dev/md3", "/volume2")));
        sb().tmpfs("/volume1", 8 * kMiB, "/dev/md2");
        sb().tmpfs("/volume2", 8 * kMiB, "/dev/md3");
        sb().write(KEST_NFS_EXPORTENT_LIB, kest::testing::read_file(KEST_EXPORTENT_STANDIN_LIB), 0755);
        for (const char *tool : {"/usr/kest/bin/kestacltool", "/usr/kest/bin/kestindex"}) sb().standin(tool);
    }

    // The state before every attempt: the case's old side stored, served
    // and exported, nothing left from the last attempt.
    void reset(const Side &before) {
        // What the volumes hold but their dot files.
        for (const char *volume : {"/volume1", "/volume2"})
            for (const std::string &name : sb().list(volume))
                if (name[0] != '.') remove_tree(std::string(volume) + "/" + name);
        if (sb().exists(KEST_SHARE_DB_PATH)) sb().remove(KEST_SHARE_DB_PATH);
        std::string text = "[global]\n\tworkgroup = HOME\n";
        std::string exports;
        if (!before.name.empty()) {
            text += share_section(before.name, before.path);
            sb().write(before.path + "/a.txt", "a");
            exports = before.path + kRule + "\n";
        }
        conf(text);
        sb().write("/etc/exports", exports);
        // The keys a change of the share carries along name it.
        sb().write("/etc/kestinfo.conf", "runsamba=no\nftpanonymousroot=\"" + before.name +
                                             "\"\nftpanonymouschroot=\"yes\"\ndefshare=\"" + before.name + "\"\n");
    }

    std::string info_key(const std::string &key) {
        const std::string text = sb().read("/etc/kestinfo.conf");
        const auto at = text.find("\n" + key + "=\"");
        if (at == std::string::npos) return "";
        const auto from = at + key.size() + 3;
        return text.substr(from, text.find('"', from) - from);
    }

    // "name path" as the database gives it, or "-", for each name (at
    // most two), looked up in one call.
    std::map<std::string, std::string> stored(const std::vector<std::string> &names) {
        auto r = sb().call([names] {
            for (const std::string &name : names) {
                KESTSHARE *s = nullptr;
                if (KESTShareGet(name.c_str(), &s) != 0) {
                    std::printf("-\n");
                    continue;
                }
                std::printf("%s %s\n", s->szName, s->szPath);
                KESTShareFree(s);
            }
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        std::map<std::string, std::string> found;
        std::istringstream out(r.out);
        for (const std::string &name : names) std::getline(out, found[name]);
        return found;
    }
    std::string stored(const std::string &name) { return stored(std::vector<std::string>{name})[name]; }

    // Which side the four agree on: "before", "after", or what disagrees.
    std::string agreed(const Case &c) {
        std::vector<std::string> names;
        for (const Side *p : {&c.before, &c.after})
            if (!p->name.empty() && (names.empty() || names[0] != p->name)) names.push_back(p->name);
        auto db_of = stored(names);
        const auto side_holds = [&](const Side &s, const Side &other) {
            std::string why;
            const std::string text = sb().read(KEST_SHARE_SMB_CONF);
            const bool served = !s.name.empty() && text.find("[" + s.name + "]\n") != std::string::npos &&
                                section(s.name).find("\tpath=" + s.path + "\n") != std::string::npos;
            const bool otherServed = !other.name.empty() && other.name != s.name &&
                                     text.find("[" + other.name + "]\n") != std::string::npos;
            if (s.name.empty() ? otherServed : !served || otherServed) why += " smb.conf";
            if (!s.name.empty() && section(s.name).find("\tforbidden=") != std::string::npos) why += " forbidden";
            for (const char *key : {"ftpanonymousroot", "defshare"})
                if (info_key(key) != (c.before.name.empty() ? "" : s.name)) why += std::string(" ") + key + "(" + info_key(key) + ")";
            const std::string db = db_of[s.name.empty() ? other.name : s.name];
            if (db != (s.name.empty() ? "-" : s.name + " " + s.path)) why += " database(" + db + ")";
            const std::string exports = sb().read("/etc/exports");
            const bool exported = !s.path.empty() && exports.find(s.path + "\t") != std::string::npos;
            const bool otherExported = !other.path.empty() && other.path != s.path &&
                                       exports.find(other.path + "\t") != std::string::npos;
            if (exported != s.exported || otherExported) why += " exports(" + exports + ")";
            if (!s.path.empty() && !(sb().exists(s.path + "/a.txt") && sb().read(s.path + "/a.txt") == "a"))
                why += " folder";
            if (!other.path.empty() && other.path != s.path && sb().exists(other.path)) why += " other folder";
            for (const Side *p : {&s, &other}) {
                const std::string leaf = p->path.substr(p->path.rfind('/') + 1);
                const std::string copy = p->path.substr(0, p->path.find('/', 1)) + "/@tmp/" + leaf;
                if (!p->path.empty() && sb().exists(copy)) why += " copy left in " + copy;
            }
            return why;
        };
        const std::string old = side_holds(c.before, c.after);
        if (old.empty()) return "before";
        const std::string now = side_holds(c.after, c.before);
        if (now.empty()) return "after";
        return "before:" + old + " / after:" + now;
    }

    // The operation killed before each of the shard's write points in
    // turn, each time settled by one more call.
    void killed_everywhere(kest::test::KillShard shard, const Case &c) {
        SCOPED_TRACE(c.what);
        // A creation's new folder holds nothing: the check looks for a.txt.
        const bool creation = c.before.name.empty() && !c.after.name.empty();
        const int points = kest::test::each_kill_point(
            shard,
            [&](int k) {
                reset(c.before);
                auto op = c.op;
                auto r = sb().call([k, op] {
                    kest_killpoint_arm(k);
                    return op();
                });
                if (r.signal == SIGKILL) return true;
                EXPECT_TRUE(r.exited && r.value == 0) << k << " " << r.err;
                return false;
            },
            [&](int k) {
                // Every other kill is settled by a look-up alone.
                next_call(k % 2 == 0);
                if (creation && sb().exists(c.after.path)) sb().write(c.after.path + "/a.txt", "a");
                const std::string side = agreed(c);
                EXPECT_TRUE(side == "before" || side == "after") << "killed at " << k << ": " << side;
                EXPECT_FALSE(sb().exists("/usr/kest/etc/.share.intent")) << k;
            });
        EXPECT_GT(points, 3);
        // The shard's last run went unkilled: it reaches the new side.
        if (creation) sb().write(c.after.path + "/a.txt", "a");
        EXPECT_EQ(agreed(c), "after");
    }

    SkipPauses skipPauses_;
};

int set_share(const char *old, const char *name, const char *path) {
    ShareRec rec{name, path, ""};
    KESTSHARE sh = rec.share();
    return KESTShareSet(old, &sh, nullptr);
}

int delete_share(const char *name) {
    const char *names[] = {name};
    KLIB_MRESULT *m = KLIBCMResultAlloc();
    const int rc = KESTShareDelete(names, 1, 1, &m);
    KLIBCMResultFree(m);
    return rc;
}

class ShareKillSweep : public ShareKillSandbox, public kest::test::KillSharded {};
// A move copies the folder: each attempt takes longer, so more shards.
class ShareMoveKillSweep : public ShareKillSweep {};

}  // namespace

TEST_P(ShareKillSweep, KilledAtEveryWriteTheNextCallLeavesOneSide) {
    const Case cases[] = {
        {"creation", {"", "", false}, {"fresh", "/volume1/fresh", false},
         [] { return set_share(nullptr, "fresh", "/volume1/fresh"); }},
        {"rename", {"docs", "/volume1/docs"}, {"Docs2", "/volume1/Docs2"},
         [] { return set_share("docs", "Docs2", "/volume1/Docs2"); }},
        {"deletion", {"docs", "/volume1/docs"}, {"", "", false}, [] { return delete_share("docs"); }},
    };
    for (const Case &c : cases) killed_everywhere(shard(), c);
}

// A move copies: killed part way, the copy goes or the source does, never
// both, never first the source.
TEST_P(ShareMoveKillSweep, AMoveToAnotherVolumeKilledAtEveryWriteLeavesOneSide) {
    const Case cases[] = {
        {"move", {"docs", "/volume1/docs"}, {"docs", "/volume2/docs"},
         [] { return set_share("docs", "docs", "/volume2/docs"); }},
        {"move and rename", {"docs", "/volume1/docs"}, {"Docs2", "/volume2/Docs2"},
         [] { return set_share("docs", "Docs2", "/volume2/Docs2"); }},
    };
    for (const Case &c : cases) killed_everywhere(shard(), c);
}

KEST_KILL_SHARDS(ShareKillSweep, 3);
KEST_KILL_SHARDS(ShareMoveKillSweep, 6);

// The deletion of the copy destination looks the default share up while it
// holds the lock and its record stands: the look-up leaves the record to
// the change that made it.
TEST_F(ShareKillSandbox, ALookUpWithinAChangeLeavesItsRecordAlone) {
    model("maxdisks=\"4\"\ninternalportcfg=\"0xff\"\nsupportNFS=\"yes\"\nusbcopy=\"yes\"\n");
    sb().standin("/usr/kest/bin/kestusbcam");
    reset({"docs", "/volume1/docs"});
    conf(sb().read(KEST_SHARE_SMB_CONF) + share_section("public", "/volume1/public"));
    sb().mkdir("/volume1/public");
    sb().write("/etc/kestinfo.conf", "runsamba=no\nusbcopyfolder=\"docs\"\n");
    auto r = sb().call([] { return delete_share("docs"); });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(section("docs"), "");
    EXPECT_FALSE(sb().exists("/volume1/docs"));
    EXPECT_EQ(sb().read("/etc/exports"), "");
    EXPECT_EQ(info_key("usbcopyfolder"), "public");
    EXPECT_EQ(stored("docs"), "-");
}
