// Share operations killed before each of their writes, renames and syncs,
// then one more share call: smb.conf, the database, /etc/exports and the
// folder agree, all as before or all as asked.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "killpoint.hpp"
#include "powercut.hpp"
#include "kestshare.h"
#include "share/share_internal.h"
#include "share_fixture.hpp"
#include "shareops/share_change_peers.h"
#include "two_volumes_fixture.hpp"
#include "testsupport.hpp"


namespace {

constexpr char kRule[] = "\t*(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)";
constexpr char kRemovals[] = "/usr/kest/etc/.share.intent.rm";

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
        kest::share_test::two_volumes_with_nfs(sb());
    }

    // The state before every attempt: the case's old side stored, served
    // and exported, nothing left from the last attempt.
    void reset(const Side &before) {
        reset_shares(before.name.empty() ? std::vector<Side>{} : std::vector<Side>{before});
    }
    // Each share's folder also holds "owner", its name.
    void reset_shares(const std::vector<Side> &shares) {
        // What the volumes hold but their dot files.
        for (const char *volume : {"/volume1", "/volume2"})
            for (const std::string &name : sb().list(volume))
                if (name[0] != '.') remove_tree(std::string(volume) + "/" + name);
        if (sb().exists(KEST_SHARE_DB_PATH)) sb().remove(KEST_SHARE_DB_PATH);
        std::string text = "[global]\n\tworkgroup = HOME\n";
        std::string exports;
        for (const Side &s : shares) {
            text += share_section(s.name, s.path);
            sb().write(s.path + "/a.txt", "a");
            sb().write(s.path + "/owner", s.name);
            exports += s.path + kRule + "\n";
        }
        conf(text);
        sb().write("/etc/exports", exports);
        // The keys a change of the share carries along name it.
        const std::string first = shares.empty() ? "" : shares[0].name;
        sb().write("/etc/kestinfo.conf", "runsamba=no\nftpanonymousroot=\"" + first +
                                             "\"\nftpanonymouschroot=\"yes\"\ndefshare=\"" + first +
                                             "\"\ntime_machine_share=\"" + first + "\"\n");
    }

    // Waits for a background removal still at work: its rm holds its
    // record locked until it ends.
    void removals_waited() {
        auto r = sb().call([] {
            DIR *d = ::opendir(kRemovals);
            for (const struct dirent *e; d && (e = ::readdir(d));) {
                const int fd = e->d_name[0] == '.' ? -1 : ::openat(dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC);
                if (fd >= 0) ::flock(fd, LOCK_EX);
                if (fd >= 0) ::close(fd);
            }
            if (d) ::closedir(d);
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
    }

    // What a deletion of the shares left: "before" (each share served,
    // stored, exported, its own files at its own path), "after" (each gone
    // with its folder), or what holds neither; and whatever is left in the
    // temporary areas or of the records.
    std::string deletion_left(const std::vector<Side> &shares) {
        std::vector<std::string> names;
        for (const Side &s : shares) names.push_back(s.name);
        auto db = stored(names);
        const std::string text = sb().read(KEST_SHARE_SMB_CONF), exports = sb().read("/etc/exports");
        std::string before, after;
        for (const Side &s : shares) {
            const std::string at = " " + s.name + ":";
            const bool served = text.find("[" + s.name + "]\n") != std::string::npos;
            if (!served || section(s.name).find("\tpath=" + s.path + "\n") == std::string::npos)
                before += at + "smb.conf";
            if (served) after += at + "smb.conf";
            if (db[s.name] != s.name + " " + s.path) before += at + "database(" + db[s.name] + ")";
            if (db[s.name] != "-") after += at + "database(" + db[s.name] + ")";
            const bool exported = exports.find(s.path + "\t") != std::string::npos;
            if (!exported) before += at + "exports";
            if (exported) after += at + "exports";
            const std::string owner = sb().exists(s.path + "/owner") ? sb().read(s.path + "/owner") : "-";
            if (owner != s.name || !sb().exists(s.path + "/a.txt")) before += at + "folder holds " + owner;
            if (sb().exists(s.path)) after += at + "folder holds " + owner;
            const std::string stream = companion(s.path);
            const std::string meta = sb().exists(stream) ? sb().read(stream) : "-";
            if (meta != s.name) before += at + "metadata of " + meta;
            if (sb().exists(stream)) after += at + "metadata of " + meta;
        }
        const std::string first = shares[0].name;
        for (const char *key : {"ftpanonymousroot", "defshare", "time_machine_share"}) {
            if (info_key(key) != first) before += std::string(" ") + key + "(" + info_key(key) + ")";
            if (!info_key(key).empty()) after += std::string(" ") + key + "(" + info_key(key) + ")";
        }
        std::string left;
        for (const std::string tmp : {"/volume1/@tmp", "/volume2/@tmp", "/volume1/@tmp/@eaDir", "/volume2/@tmp/@eaDir"})
            if (sb().exists(tmp))
                for (const std::string &n : sb().list(tmp))
                    if (n != "@eaDir") left += " left " + tmp + "/" + n;
        if (sb().exists("/usr/kest/etc/.share.intent")) left += " left the record";
        if (sb().exists(kRemovals) && !sb().list(kRemovals).empty()) left += " left a removal";
        if (before.empty()) return "before" + left;
        if (after.empty()) return "after" + left;
        return "before:" + before + " / after:" + after + left;
    }

    // The metadata stream beside a folder, which moves with it.
    static std::string companion(const std::string &path) {
        const auto slash = path.rfind('/');
        return path.substr(0, slash) + "/@eaDir" + path.substr(slash) + "@KestEAStream";
    }

    // The deletion of the shares with their data killed before each of the
    // shard's write points in turn, each time settled by one more call.
    void deletion_killed_everywhere(kest::test::KillShard shard, const char *what, const std::vector<Side> &shares,
                                    std::time_t (*clock)(std::time_t *)) {
        SCOPED_TRACE(what);
        std::vector<std::string> names;
        for (const Side &s : shares) names.push_back(s.name);
        const int points = kest::test::each_kill_point(
            shard,
            [&](int k) {
                reset_shares(shares);
                for (const Side &s : shares) sb().write(companion(s.path), s.name);
                auto r = sb().call([k, names, clock] {
                    kest::sdk::share::move_clock = clock;
                    std::vector<const char *> given;
                    for (const std::string &n : names) given.push_back(n.c_str());
                    kest_killpoint_arm(k);
                    KLIB_MRESULT *m = KLIBCMResultAlloc();
                    int rc = KESTShareDelete(given.data(), static_cast<int>(given.size()), 1, &m);
                    for (std::size_t i = 0; i < given.size(); ++i)
                        if (m->coreError[i] != 0) rc = -1;
                    KLIBCMResultFree(m);
                    // The removal in the background, when it was started.
                    while (::wait(nullptr) > 0) {
                    }
                    return rc;
                });
                if (r.signal == SIGKILL) return true;
                EXPECT_TRUE(r.exited && r.value == 0) << k << " " << r.err;
                return false;
            },
            [&](int k) {
                // Every other kill is settled by a look-up alone.
                next_call(k % 2 == 0);
                removals_waited();
                const std::string side = deletion_left(shares);
                EXPECT_TRUE(side == "before" || side == "after") << "killed at " << k << ": " << side;
            });
        EXPECT_GT(points, 3);
        // The shard's last run went unkilled.
        removals_waited();
        EXPECT_EQ(deletion_left(shares), "after");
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

    // The change's every state a power cut can leave (powercut.hpp), this
    // shard's part of them, each settled by a look-up.
    void power_cut_everywhere(kest::test::KillShard shard, const Case &c) {
        namespace pc = kest::test::power_cut;
        const std::vector<pc::FileSystem> fss = {
            {"/", {"/usr/kest/etc", "/etc"}},
            {"/volume1", {"/volume1"}},
            {"/volume2", {"/volume2"}},
        };
        const bool deletion = c.after.name.empty();
        const pc::Found found = pc::explore(
            sb(), fss,
            [&] {
                reset(c.before);
                sb().write(companion(c.before.path), c.before.name);
            },
            c.op,
            [&]() -> std::string {
                next_call(true);
                removals_waited();
                const std::string side = deletion ? deletion_left({c.before}) : agreed(c);
                if (side != "before" && side != "after") return side;
                if (sb().exists("/usr/kest/etc/.share.intent")) return "the record left";
                return "";
            },
            shard);
        EXPECT_GT(found.moments, 3);
        EXPECT_EQ(found.faults, std::vector<std::string>{}) << found.states << " states of " << found.moments << " moments";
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

// A clock whose every reading is a second later than the last: the parks
// of one deletion land in seconds of their own.
std::time_t ticking_clock(std::time_t *) {
    static std::time_t now = 1700000000;
    return now++;
}
// The power lost once the background removal has removed g_cut folders.
int g_cut = 0;
int (*g_real_parked_remove)(int, const char *);
int removal_cut(int area, const char *name) {
    if (g_cut-- <= 0) ::raise(SIGKILL);
    return g_real_parked_remove(area, name);
}

// The background removal's first pass, and the user writing into the first
// folder once it went by.
int removal_then_late_write(int area, const char *name) {
    const int rc = g_real_parked_remove(area, name);
    if (rc != 0 || ::access("/tmp/wrote", F_OK) == 0 || ::mkdirat(area, name, 0755) != 0) return rc;
    const int dir = ::openat(area, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int late = dir < 0 ? -1 : ::openat(dir, "late", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (late >= 0) (void)!::write(late, "late\n", 5);
    for (const int fd : {late, dir})
        if (fd >= 0) ::close(fd);
    const int wrote = ::open("/tmp/wrote", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (wrote >= 0) ::close(wrote);
    return rc;
}

// One that stands still: they land in one second.
std::time_t still_clock(std::time_t *) { return 1700000000; }

class ShareKillSweep : public ShareKillSandbox, public kest::test::KillSharded {};
class ShareDeleteKillSweep : public ShareKillSweep {};
// A move copies the folder: each attempt takes longer, so more shards.
class ShareMoveKillSweep : public ShareKillSweep {};
class SharePowerCutSweep : public ShareKillSweep {};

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

// Each folder a deletion parks goes back to its own share's path, or goes
// for good with nothing left in @tmp, also when two share one last name.
TEST_P(ShareDeleteKillSweep, ADeletionKilledAtEveryWritePutsEachFolderBackOrRemovesIt) {
    const std::vector<Side> two = {{"ma", "/volume1/a/music"}, {"mb", "/volume1/b/music"}};
    const struct {
        const char *what;
        std::vector<Side> shares;
        std::time_t (*clock)(std::time_t *);
    } cases[] = {
        {"one share", {{"docs", "/volume1/docs"}}, ticking_clock},
        {"one last name, parked seconds apart", two, ticking_clock},
        {"one last name, parked in one second", two, still_clock},
    };
    for (const auto &c : cases) deletion_killed_everywhere(shard(), c.what, c.shares, c.clock);
}

// The power lost while a deletion's removal runs in the background, once it
// has removed the first `cut` folders it was given: the next call, a change
// or a look-up, removes the rest, and nothing is left in @tmp.
TEST_F(ShareKillSandbox, ARemovalCutShortIsFinishedByTheNextCall) {
    const std::vector<Side> two = {{"ma", "/volume1/a/music"}, {"mb", "/volume1/b/music"}};
    const struct {
        const char *what;
        std::vector<Side> shares;
        int cut;
        bool lookup;
    } cases[] = {
        {"one share, none removed, then a look-up", {{"docs", "/volume1/docs"}}, 0, true},
        {"two shares, none removed, then a change", two, 0, false},
        {"two shares, the first removed, then a look-up", two, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_shares(c.shares);
        for (const Side &s : c.shares) sb().write(companion(s.path), s.name);
        std::vector<std::string> names;
        for (const Side &s : c.shares) names.push_back(s.name);
        auto r = sb().call([names, cut = c.cut] {
            kest::sdk::share::move_clock = ticking_clock;
            g_cut = cut;
            g_real_parked_remove = kest::sdk::share::change_peers.parked_remove;
            kest::sdk::share::change_peers.parked_remove = removal_cut;
            std::vector<const char *> given;
            for (const std::string &n : names) given.push_back(n.c_str());
            KLIB_MRESULT *m = KLIBCMResultAlloc();
            const int rc = KESTShareDelete(given.data(), static_cast<int>(given.size()), 1, &m);
            KLIBCMResultFree(m);
            while (::wait(nullptr) > 0) {
            }
            return rc;
        });
        ASSERT_TRUE(r.exited && r.value == 0) << r.err;
        next_call(c.lookup);
        EXPECT_EQ(deletion_left(c.shares), "after");
    }
}

// A deletion recorded by an older build names no parked place: its settle
// still reads the record and settles it, and takes no folder in @tmp for a
// share by its name; two of one last name stay where they were parked.
TEST_F(ShareKillSandbox, ADeletionRecordWithoutParkedPlacesTakesNoFolderByItsName) {
    const std::vector<Side> two = {{"ma", "/volume1/a/music"}, {"mb", "/volume1/b/music"}};
    reset_shares(two);
    sb().mkdir("/volume1/@tmp", 0700);
    const char *parked[] = {"/volume1/@tmp/music.1700000001", "/volume1/@tmp/music.1700000002"};
    for (int i = 0; i < 2; ++i) {
        auto r = sb().run({"/bin/mv", two[static_cast<std::size_t>(i)].path, parked[i]});
        ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    }
    sb().write("/usr/kest/etc/.share.intent",
               "1700000000\nd\tma\t\t/volume1/a/music\t\t0\t1\t\nd\tmb\t\t/volume1/b/music\t\t0\t1\n", 0600);
    next_call(true);
    EXPECT_FALSE(sb().exists("/usr/kest/etc/.share.intent"));
    EXPECT_EQ(stored("ma"), "ma /volume1/a/music");
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(sb().exists(two[static_cast<std::size_t>(i)].path)) << i;
        EXPECT_EQ(sb().read(std::string(parked[i]) + "/owner"), two[static_cast<std::size_t>(i)].name) << i;
    }
    EXPECT_EQ(log_matching(sb(), "where its folder was parked is not recorded").size(), 2u);
}

// The power lost at any moment of a change, then one more call: the share
// is whole as before or as asked, nothing is left in @tmp, no copy at a
// path the share left, no record. A deletion's data gone from the volume
// only once its record went is left in @tmp for good; a copy's source, at
// the path it left.
TEST_P(SharePowerCutSweep, ADeletionCutAnywhereLeavesOneSideAfterTheNextCall) {
    power_cut_everywhere(shard(), {"deletion", {"docs", "/volume1/docs"}, {"", "", false}, [] { return delete_share("docs"); }});
}

TEST_P(SharePowerCutSweep, AMoveToAnotherVolumeCutAnywhereLeavesOneSideAfterTheNextCall) {
    power_cut_everywhere(shard(), {"move", {"docs", "/volume1/docs"}, {"docs", "/volume2/docs"},
                                   [] { return set_share("docs", "docs", "/volume2/docs"); }});
}

// The config files naming the new path are exchanged on the root's file
// system, the folder renamed on the volume's.
TEST_P(SharePowerCutSweep, ARenameCutAnywhereLeavesOneSideAfterTheNextCall) {
    power_cut_everywhere(shard(), {"rename", {"docs", "/volume1/docs"}, {"Docs2", "/volume1/Docs2"},
                                   [] { return set_share("docs", "Docs2", "/volume1/Docs2"); }});
}

KEST_KILL_SHARDS(ShareKillSweep, 3);
KEST_KILL_SHARDS(ShareDeleteKillSweep, 3);
KEST_KILL_SHARDS(ShareMoveKillSweep, 6);
KEST_KILL_SHARDS(SharePowerCutSweep, 2);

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

// --- Beside another root process, and an administrator editing smb.conf ---

namespace {

// Root decides by its own lock file first: the hold is there.
constexpr char kShareLock[] = "/var/run/kestlock/lock_smb";
// A change takes the exclusive share lock twice: to settle, then for itself.
constexpr kest::test::HoldAt kAtItsLock{"flock_ex", kShareLock, 2};

// The deletion of docs, 0 or its share's code >> 8, its removal waited for.
int delete_docs_code(int clean) {
    const char *names[] = {"docs"};
    KLIB_MRESULT *m = KLIBCMResultAlloc();
    const int rc = KESTShareDelete(names, 1, clean, &m);
    const int code = rc == 0 ? 0 : static_cast<int>(m->coreError[0] >> 8);
    KLIBCMResultFree(m);
    while (::wait(nullptr) > 0) {
    }
    return code;
}

// 0, or the error code >> 8.
int code_of(int rc) { return rc == 0 ? 0 : KLIBCErrorGet() >> 8; }

}  // namespace

// A deletion looks each share up again under its exclusive lock: one that
// another process renamed or deleted meanwhile is "no such share", and
// nothing at its old path or of its rule is touched.
TEST_F(ShareKillSandbox, ADeletionActsOnlyOnTheShareAsItStandsUnderTheLock) {
    const struct {
        const char *what;
        int (*meanwhile)();
        Side left;  // what stands after, served and exported
    } cases[] = {
        {"renamed with its folder", [] { return set_share("docs", "docs2", "/volume1/docs2"); },
         {"docs2", "/volume1/docs2"}},
        {"renamed where it stands", [] { return set_share("docs", "docs2", "/volume1/docs"); },
         {"docs2", "/volume1/docs"}},
        {"deleted",
         [] {
             // Its data kept: no removal to wait for (and the held one is
             // a child of this process too).
             const char *names[] = {"docs"};
             KLIB_MRESULT *m = KLIBCMResultAlloc();
             const int rc = KESTShareDelete(names, 1, 0, &m);
             KLIBCMResultFree(m);
             return rc;
         },
         {"", ""}},
    };
    for (const auto &c : cases) {
        for (const int clean : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (clean ? ", with its data" : ", its data kept"));
            reset({"docs", "/volume1/docs"});
            auto r = sb().call([clean, meanwhile = c.meanwhile] {
                kest::test::HeldChild deletion(kAtItsLock, [clean] { return delete_docs_code(clean); });
                if (!deletion.held()) return 1000 + deletion.wait();
                if (meanwhile() != 0) return 2000;
                return deletion.wait();
            });
            ASSERT_TRUE(r.exited) << r.err;
            EXPECT_EQ(r.value, KLIB_ERR_NO_SUCH_SHARE >> 8);
            EXPECT_EQ(section("docs"), "");
            if (c.left.name.empty()) continue;
            EXPECT_NE(section(c.left.name).find("\tpath=" + c.left.path + "\n"), std::string::npos);
            EXPECT_EQ(stored(c.left.name), c.left.name + " " + c.left.path);
            EXPECT_TRUE(sb().exists(c.left.path + "/a.txt"));
            EXPECT_NE(sb().read("/etc/exports").find(c.left.path + "\t"), std::string::npos) << sb().read("/etc/exports");
            EXPECT_FALSE(sb().exists("/volume1/@tmp") && !sb().list("/volume1/@tmp").empty());
        }
    }
}

// A change of a share whose path another process changed meanwhile is
// refused (0x1300): the share stays where the other change put it.
TEST_F(ShareKillSandbox, AChangeOfAShareMovedMeanwhileIsRefused) {
    const struct {
        const char *what;
        int (*meanwhile)();
        const char *path;
    } cases[] = {
        {"moved on its volume", [] { return set_share("docs", "docs", "/volume1/moved"); }, "/volume1/moved"},
        {"moved to another volume", [] { return set_share("docs", "docs", "/volume2/docs"); }, "/volume2/docs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset({"docs", "/volume1/docs"});
        auto r = sb().call([meanwhile = c.meanwhile] {
            kest::test::HeldChild change(kAtItsLock, [] { return code_of(set_share("docs", "docs3", "/volume1/docs3")); });
            if (!change.held()) return 1000 + change.wait();
            if (meanwhile() != 0) return 2000;
            return change.wait();
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, KLIB_ERR_SHARE_INVALID >> 8);
        next_call(true);
        EXPECT_EQ(stored("docs"), std::string("docs ") + c.path);
        EXPECT_EQ(section("docs3"), "");
        EXPECT_FALSE(sb().exists("/volume1/docs3"));
        EXPECT_TRUE(sb().exists(std::string(c.path) + "/a.txt"));
    }
}

// A change killed while another already waits for the share lock is
// settled by that other one, under the hold it records its own change in.
TEST_F(ShareKillSandbox, AChangeWaitingForTheLockSettlesTheOneKilledBeforeIt) {
    const struct {
        Case c;
        long publish;  // which rename onto smb.conf publishes the change
    } cases[] = {
        {{"rename", {"docs", "/volume1/docs"}, {"Docs2", "/volume1/Docs2"},
          [] { return set_share("docs", "Docs2", "/volume1/Docs2"); }},
         1},
        {{"deletion", {"docs", "/volume1/docs"}, {"", "", false}, [] { return delete_share("docs"); }}, 1},
        {{"move", {"docs", "/volume1/docs"}, {"docs", "/volume2/docs"},
          [] { return set_share("docs", "docs", "/volume2/docs"); }},
         2},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.c.what);
        reset(k.c.before);
        auto r = sb().call([&k] {
            kest::test::HeldChild waiter(kAtItsLock, [] { return code_of(set_share(nullptr, "fresh", "/volume1/fresh")); });
            if (!waiter.held()) return 1000 + waiter.wait();
            {
                kest::test::HeldChild killed({"rename", KEST_SHARE_SMB_CONF, k.publish}, [&k] { return k.c.op(); });
                if (!killed.held()) return 2000 + killed.wait();
                killed.kill();
                if (killed.wait() != 128 + SIGKILL) return 3000;
            }
            return waiter.wait();
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
        // No other call: the waiter's own settle is what puts it right.
        EXPECT_FALSE(sb().exists("/usr/kest/etc/.share.intent"));
        EXPECT_EQ(agreed(k.c), "before");
        EXPECT_NE(section("fresh"), "");
    }
}

// An administrator's edit of smb.conf made at any write point of a change
// (in place, or by an editor's rename) is never undone: the change that
// finds it refuses, or builds on it.
TEST_P(ShareKillSweep, AnAdministratorsEditAtEveryPointOfAChangeIsNeverUndone) {
    // A line of [global]: the dump writes such a section back as it reads it.
    const std::string mark = "\tserver string = by hand\n";
    for (const bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "an editor's rename" : "written in place");
        int k = shard().index + 1;
        for (;; k += shard().count) {
            SCOPED_TRACE(k);
            reset({"docs", "/volume1/docs"});
            auto r = sb().call([k, editor, &mark] {
                kest::test::HeldChild change({"point", nullptr, k},
                                             [] { return code_of(set_share("docs", "Docs2", "/volume1/Docs2")); });
                if (!change.held()) return 1000 + change.wait();
                std::string text;
                {
                    std::ifstream in(KEST_SHARE_SMB_CONF);
                    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                }
                const auto global = text.find("[global]\n");
                if (global == std::string::npos) return 3000;
                text.insert(global + 9, mark);
                const std::string to = editor ? std::string(KEST_SHARE_SMB_CONF) + ".edit" : KEST_SHARE_SMB_CONF;
                {
                    std::ofstream out(to, std::ios::trunc);
                    out << text;
                }
                if (editor && ::rename(to.c_str(), KEST_SHARE_SMB_CONF) != 0) return 2000;
                return change.wait();
            });
            ASSERT_TRUE(r.exited) << r.err;
            if (r.value >= 1000) break;
            EXPECT_NE(sb().read(KEST_SHARE_SMB_CONF).find(mark), std::string::npos) << "answered " << r.value;
            if (r.value == 0) {
                EXPECT_NE(section("Docs2"), "");
            }
        }
        EXPECT_GT(k, 3 * shard().count);
    }
}

// An smb.conf cut to be written again (a shell's ">"), read by a change in
// that moment, is no configuration: the change fails and leaves it to the
// writer, whose text is then all of it.
TEST_F(ShareKillSandbox, AChangeFindingSmbConfCutLeavesItToItsWriter) {
    const struct {
        const char *what;
        int (*change)();
    } changes[] = {
        {"creation", [] { return set_share(nullptr, "fresh", "/volume1/fresh"); }},
        {"deletion", [] { return delete_share("docs"); }},
        {"rename", [] { return set_share("docs", "docs2", "/volume1/docs2"); }},
    };
    for (const auto &c : changes) {
        for (const char *cut : {"", "[glo"}) {
            SCOPED_TRACE(std::string(c.what) + " reading \"" + cut + "\"");
            reset({"docs", "/volume1/docs"});
            const std::string text = sb().read(KEST_SHARE_SMB_CONF) + "[admin]\n\tpath=/volume1/admin\n";
            auto r = sb().call([&c, cut, &text] {
                const int fd = ::open(KEST_SHARE_SMB_CONF, O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (fd < 0 || ::write(fd, cut, std::strlen(cut)) < 0) return 1000;
                const int rc = code_of(c.change());
                const std::string rest = text.substr(std::strlen(cut));
                if (::write(fd, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size())) return 2000;
                ::close(fd);
                return rc;
            });
            ASSERT_TRUE(r.exited) << r.err;
            EXPECT_NE(r.value, 0);
            EXPECT_EQ(sb().read(KEST_SHARE_SMB_CONF), text);
            next_call(true);
            EXPECT_EQ(stored("docs"), "docs /volume1/docs");
            EXPECT_TRUE(sb().exists("/volume1/docs/a.txt"));
        }
    }
}

// A deletion refused at its dump (an administrator edited smb.conf just
// then) says "not deleted" and leaves everything as it was: the folder,
// the NFS rule, the FTP root, the time-machine entry.
TEST_F(ShareKillSandbox, ADeletionRefusedAtItsDumpLeavesEverythingAsItWas) {
    for (const int clean : {0, 1}) {
        SCOPED_TRACE(clean ? "with its data" : "its data kept");
        reset({"docs", "/volume1/docs"});
        sb().write(companion("/volume1/docs"), "docs");
        const std::string info = sb().read("/etc/kestinfo.conf") + "time_machine_share=\"docs\"\n";
        sb().write("/etc/kestinfo.conf", info);
        const std::string exports = sb().read("/etc/exports");
        auto r = sb().call([clean] {
            kest::test::HeldChild deletion({"rename", KEST_SHARE_SMB_CONF, 1}, [clean] { return delete_docs_code(clean); });
            if (!deletion.held()) return 1000 + deletion.wait();
            std::ofstream(KEST_SHARE_SMB_CONF, std::ios::app) << "[admin]\n\tpath=/volume1/admin\n";
            return deletion.wait();
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, KLIB_ERR_CHILD_FAILED >> 8);
        EXPECT_EQ(sb().read("/etc/exports"), exports);
        EXPECT_EQ(sb().read("/etc/kestinfo.conf"), info);
        EXPECT_FALSE(sb().exists("/usr/kest/etc/.share.intent"));
        next_call(true);
        EXPECT_EQ(deletion_left({{"docs", "/volume1/docs"}}), "before");
        EXPECT_NE(section("admin"), "");
    }
}

// What a user whose shell sits in the parked folder writes while the
// background removal goes by is taken by its last pass: nothing is left
// in @tmp.
TEST_F(ShareKillSandbox, WhatIsWrittenIntoAParkedFolderWhileItIsRemovedGoesWithIt) {
    reset({"docs", "/volume1/docs"});
    auto r = sb().call([] {
        g_real_parked_remove = kest::sdk::share::change_peers.parked_remove;
        kest::sdk::share::change_peers.parked_remove = removal_then_late_write;
        return delete_docs_code(1);
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    ASSERT_TRUE(sb().exists("/tmp/wrote"));
    EXPECT_EQ(sb().list("/volume1/@tmp"), std::vector<std::string>{});
    EXPECT_EQ(deletion_left({{"docs", "/volume1/docs"}}), "after");
}

// What killed writes of the records left (their temporaries beside them)
// goes with the next change, which holds the lock every such write takes;
// a file of another name that only looks alike stays.
TEST_F(ShareKillSandbox, TheNextChangeRemovesTheRecordsStaleTemporaries) {
    reset({"docs", "/volume1/docs"});
    sb().mkdir(kRemovals, 0700);
    const std::vector<std::string> stale = {"/usr/kest/etc/.share.intent.Ab12Cd", "/usr/kest/etc/.share.intent.exports.x9Y8z7",
                                            std::string(kRemovals) + "/3.Qw3rT1"};
    for (const std::string &p : stale) sb().write(p, "half", 0600);
    sb().write("/usr/kest/etc/.share.intentX.Ab12Cd", "kept", 0600);
    auto r = sb().call([] { return set_share("docs", "Docs2", "/volume1/Docs2"); });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    for (const std::string &p : stale) EXPECT_FALSE(sb().exists(p)) << p;
    EXPECT_TRUE(sb().exists("/usr/kest/etc/.share.intentX.Ab12Cd"));
}

// What a rewrite of smb.conf or /etc/exports killed before its rename
// leaves beside the file (root's, 0600 as mkstemp made it) goes with the
// next holder of the file's lock (a share change's settle, an NFS rule's
// write); an administrator's copy that only looks alike stays.
TEST_F(ShareKillSandbox, ARewriteKilledBeforeItsRenameLeavesNoTemporaryAfterTheNextWriter) {
    const struct {
        const char *file;
        std::function<int()> next;
    } cases[] = {
        {KEST_SHARE_SMB_CONF, [] {
             (void)delete_share("nothere");
             return 0;
         }},
        {"/etc/exports", [] { return KESTNFSRuleSet("/volume1/other", nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = c.file;
        reset({"docs", "/volume1/docs"});
        // A real kill before the first rename leaves one.
        auto r = sb().call([file] {
            kest::test::HeldChild change({"rename", file.c_str(), 1},
                                         [] { return set_share("docs", "Docs2", "/volume1/Docs2"); });
            if (!change.held()) return 1000 + change.wait();
            change.kill();
            return change.wait();
        });
        ASSERT_TRUE(r.exited) << r.err;
        ASSERT_EQ(r.value, 128 + SIGKILL);
        const std::string dir = file.substr(0, file.rfind('/')), base = file.substr(file.rfind('/') + 1) + ".";
        std::vector<std::string> killed;
        for (const std::string &n : sb().list(dir))
            if (n.starts_with(base) && n.size() == base.size() + 6) killed.push_back(dir + "/" + n);
        ASSERT_EQ(killed.size(), 1u);
        // Killed earlier, it would still be mkstemp's 0600.
        const std::string left = killed[0];
        ASSERT_EQ(sb().call([left] { return ::chmod(left.c_str(), 0600) == 0 ? 0 : 1; }).value, 0);
        sb().write(file + ".Qw3rT1", "half", 0600);
        sb().write(file + ".backup", "the administrator's\n", 0644);
        if (sb().exists("/usr/kest/etc/.share.intent")) sb().remove("/usr/kest/etc/.share.intent");
        r = sb().call(c.next);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
        EXPECT_FALSE(sb().exists(killed[0]));
        EXPECT_FALSE(sb().exists(file + ".Qw3rT1"));
        EXPECT_EQ(sb().read(file + ".backup"), "the administrator's\n");
        sb().remove(file + ".backup");
    }
}
