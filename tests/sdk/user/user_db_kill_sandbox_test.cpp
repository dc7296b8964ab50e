// The account sets across a killed rebuild, two rebuilds at once and the
// temporaries of builders that died: what the next look-up reads is one
// build's, and the files on disk are one build's afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "killpoint.hpp"
#include "other_user.hpp"
#include "user_fixture.hpp"

using namespace user_test;

namespace {

constexpr char kStampKey[] = "#KEST@GENERATION";

// Two versions of the sources: bob's uid, hash and misc number move
// together, and so do staff's gid and description.
struct Version {
    unsigned uid;
    const char *hash;
    int misc;
    unsigned gid;
    const char *desc;
};
constexpr Version kOld{1001, "$6$b$oldhash", 7, 200, "staff:old staff"};
constexpr Version kNew{1002, "$6$b$newhash", 8, 201, "staff:new staff"};

int set_mtime(const char *path, time_t when) {
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    return ::utimes(path, tv);
}

// The stamp of one file as stored ("" when absent).
std::string stamp(KLIB_BDB *db) { return value_of(db, kStampKey, sizeof kStampKey); }

// 0 when the set this process opens is one build's and reads as one
// version; else the line of what does not hold. Run inside the sandbox.
int user_set_whole() {
    KEST_USER *u = nullptr;
    REQUIRE(KESTUserGet("bob", &u) == 0);
    const Version &v = u->uid == kNew.uid ? kNew : kOld;
    REQUIRE(u->uid == static_cast<int32_t>(v.uid));
    REQUIRE(std::strcmp(u->szPassword, v.hash) == 0);
    REQUIRE(u->misc == v.misc);
    KESTUserFree(u);
    KEST_USER_DB *db = KESTUserDBOpen();
    REQUIRE(db != nullptr);
    char key[32];
    std::snprintf(key, sizeof key, "%016u", v.uid);
    REQUIRE(text_value(db->pUid, key) == std::string("BOB") + '\0');
    KLIB_BDB *files[] = {db->pName, db->pUid, db->pSmb, db->pMisc, db->pShadow, db->pAppPrivilege};
    const std::string first = stamp(db->pName);
    REQUIRE(!first.empty());
    for (KLIB_BDB *f : files) REQUIRE(f && stamp(f) == first);
    KESTUserDBClose(db);
    return 0;
}

int group_set_whole() {
    KEST_GROUP_DB *db = KESTGroupDBOpen();
    REQUIRE(db != nullptr);
    const std::string staff = text_value(db->pName, "STAFF");
    const Version &v = staff.find(":201:") != std::string::npos ? kNew : kOld;
    REQUIRE(staff == "staff:x:" + std::to_string(v.gid) + ":bob" + '\0');
    char key[32];
    std::snprintf(key, sizeof key, "%016u", v.gid);
    REQUIRE(text_value(db->pId, key) == std::string("STAFF") + '\0');
    REQUIRE(text_value(db->pDesc, "STAFF") == std::string(v.desc) + '\0');
    const std::string first = stamp(db->pName);
    REQUIRE(!first.empty());
    for (KLIB_BDB *f : {db->pName, db->pId, db->pDesc}) REQUIRE(f && stamp(f) == first);
    KESTGroupDBClose(db);
    return 0;
}

struct Kind {
    const char *what;
    const char *tmp;  // the builders' temporaries' prefix, without /tmp/
    std::function<int()> rebuild;
    std::function<int()> whole;
    int points;  // fewer kill points than this: the writes went unseen
};

const Kind kKinds[] = {
    {"user", ".db.user.tmp.", [] { return KESTUserDBRebuild(); }, user_set_whole, 12},
    {"group", ".db.group.tmp.", [] { return KESTGroupDBRebuild(); }, group_set_whole, 6},
};

}  // namespace

class UserKillSandbox : public UserSandbox {
protected:
    // The sources of a version, each with a time of its own.
    void sources(const Version &v, time_t when) {
        write_sources(v);
        auto r = sb().call([when] { return source_times(when); });
        ASSERT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    }
    void write_sources(const Version &v) {
        sb().write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nbob:x:" + std::to_string(v.uid) +
                                      ":100:Bob:/home/bob:/bin/sh\n");
        sb().write("/etc/shadow", std::string("root:$6$r$hash:19000:0:99999:7:::\nbob:") + v.hash +
                                      ":19000:0:99999:7:::\n", 0640);
        sb().write("/etc/kestuser.conf", "bob:" + std::to_string(v.misc) + ":quota=1\n");
        sb().write("/etc/group", "root:x:0:root\nstaff:x:" + std::to_string(v.gid) + ":bob\n");
        sb().write("/etc/group_desc", std::string(v.desc) + "\n");
    }
    // Run inside the sandbox: 0 once every source has that time.
    static int source_times(time_t when) {
        for (const char *p : {"/etc/passwd", "/etc/shadow", "/etc/kestuser.conf", "/etc/group", "/etc/group_desc"})
            REQUIRE(set_mtime(p, when) == 0);
        return 0;
    }

    // Nothing of any builder left under /tmp.
    void no_temporaries(const Kind &kind, int k) {
        for (const std::string &name : sb().list("/tmp"))
            EXPECT_NE(name.rfind(kind.tmp, 0), 0u) << "killed at " << k << ": " << name;
    }
};

namespace {

// A file of the account sets as stored.
struct Stored {
    std::string path, bytes;
    struct stat st;
};

class UserKillSweep : public UserKillSandbox, public kest::test::KillSharded {
protected:
    // The files of both sets that stand now.
    std::vector<Stored> live_files() {
        std::vector<Stored> out;
        for (const char *s : kUserSuffixes)
            if (sb().exists(user_file(s))) out.push_back({user_file(s), sb().read(user_file(s)), sb().lstat(user_file(s))});
        for (const char *s : kGroupSuffixes)
            if (sb().exists(group_file(s))) out.push_back({group_file(s), sb().read(group_file(s)), sb().lstat(group_file(s))});
        return out;
    }
    // Those files, and no others of the sets, stored again.
    void restore(const std::vector<Stored> &files) {
        for (const Stored &f : live_files()) sb().remove(f.path);
        for (const Stored &f : files) sb().write(f.path, f.bytes, f.st.st_mode & 07777, f.st.st_uid, f.st.st_gid);
    }
};

}  // namespace

TEST_P(UserKillSweep, RebuildKilledAtEveryWriteLeavesOneBuildsSet) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.what);
        // The old version's set built and live, once; each attempt stores
        // it again under newer sources.
        restore({});
        sources(kOld, 1600000000);
        auto built = sb().call(kind.whole);
        ASSERT_TRUE(built.exited && built.value == 0) << "line " << built.value << built.err;
        const std::vector<Stored> old = live_files();
        ASSERT_FALSE(old.empty());
        const int points = kest::test::each_kill_point(
            shard(),
            [&](int k) {
                restore(old);
                write_sources(kNew);
                auto rebuild = kind.rebuild;
                auto r = sb().call([k, rebuild] {
                    // Times are no write points: set before the arming.
                    if (const int line = source_times(1600000100)) return line;
                    kest_killpoint_arm(k);
                    return rebuild();
                });
                if (r.signal == SIGKILL) return true;
                EXPECT_TRUE(r.exited && r.value == 0) << k << " " << r.err;
                return false;
            },
            [&](int k) {
                auto r = sb().call(kind.whole);
                EXPECT_TRUE(r.exited && r.value == 0) << "killed at " << k << ": line " << r.value << r.err;
                no_temporaries(kind, k);
            });
        EXPECT_GT(points, kind.points);
    }
}

KEST_KILL_SHARDS(UserKillSweep, 4);

TEST_F(UserKillSandbox, TwoRebuildsAtOnceLeaveOneBuildsSet) {
    sources(kOld, 1600000000);
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.what);
        auto rebuild = kind.rebuild;
        auto whole = kind.whole;
        auto r = sb().call([rebuild, whole] {
            REQUIRE(whole() == 0);
            pid_t builders[2];
            for (pid_t &b : builders) {
                b = ::fork();
                if (b == 0) {
                    KLIBCFileLockCloseAll();
                    for (int i = 0; i < 15; ++i)
                        if (rebuild() != 0) ::_exit(1);
                    ::_exit(0);
                }
            }
            for (pid_t b : builders) {
                int status = 0;
                REQUIRE(::waitpid(b, &status, 0) == b && WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            return 0;
        });
        ASSERT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
        // Read whole without a rebuild: the sources are as they were.
        const auto before = inodes(std::strcmp(kind.what, "group") == 0);
        r = sb().call(kind.whole);
        EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
        EXPECT_EQ(inodes(std::strcmp(kind.what, "group") == 0), before);
        no_temporaries(kind, 0);
    }
}

TEST_F(UserKillSandbox, MixedSetIsRebuiltByRootAndRefusedByAnotherUser) {
    sources(kOld, 1600000000);
    // The uid file of one build beside the companions of the next.
    auto r = sb().call([] {
        REQUIRE(user_set_whole() == 0);
        REQUIRE(::rename(user_file(".uid.3211").c_str(), "/tmp/old.uid") == 0);
        REQUIRE(KESTUserDBRebuild() == 0);
        REQUIRE(::rename("/tmp/old.uid", user_file(".uid.3211").c_str()) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    const auto mixed = inodes();
    r = sb().call([] {
        return kest::test::as_other_user([] {
            KEST_USER_DB *db = KESTUserDBOpen();
            KESTUserDBClose(db);
            return db ? 1 : 0;
        });
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "another user read a mixed set: " << r.value << r.err;
    EXPECT_EQ(inodes(), mixed) << "another user never rebuilds";
    r = sb().call(user_set_whole);
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    EXPECT_NE(inodes()[4], mixed[4]);
    EXPECT_FALSE(log_matching(sb(), "user db files are of different builds, so rebuild db.").empty());
}

// Builders' temporaries are swept from root's own list of them: nothing at
// an old pid-named place is taken, followed or removed, whoever made it.
TEST_F(UserKillSandbox, NothingAtABuildersOldPidNameIsFollowedOrTaken) {
    struct Case {
        const char *what;
        bool live;    // the pid names a running process
        bool other;   // made by uid 65534
        bool link;
        bool removed;
    };
    const Case cases[] = {
        {"root's file of a dead pid", false, false, false, false},
        {"root's link of a dead pid", false, false, true, false},
        {"root's file of a live pid", true, false, false, false},
        {"another user's file of a dead pid", false, true, false, false},
    };
    sb().write("/etc/victim", "keep\n");
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.what);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const std::string tmp = kind.tmp;
            auto rebuild = kind.rebuild;
            auto r = sb().call([&c, tmp, rebuild] {
                // A dead pid: a child already reaped. A live one: a child
                // that waits until the rebuild is over.
                int hold[2];
                REQUIRE(::pipe(hold) == 0);
                const pid_t child = ::fork();
                if (child == 0) {
                    char b;
                    ::close(hold[1]);
                    if (c.live) (void)::read(hold[0], &b, 1);
                    ::_exit(0);
                }
                ::close(hold[0]);
                if (!c.live) REQUIRE(::waitpid(child, nullptr, 0) == child);
                const std::string path = "/tmp/" + tmp + std::to_string(child) + ".name.3211";
                if (c.link) {
                    REQUIRE(::symlink("/etc/victim", path.c_str()) == 0);
                } else if (c.other) {
                    REQUIRE(kest::test::as_other_user([&] {
                                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                                return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
                            }) == 0);
                } else {
                    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    REQUIRE(fd >= 0 && ::write(fd, "junk", 4) == 4 && ::close(fd) == 0);
                }
                REQUIRE(rebuild() == 0);
                struct stat st {};
                const bool there = ::lstat(path.c_str(), &st) == 0;
                ::close(hold[1]);
                if (c.live) REQUIRE(::waitpid(child, nullptr, 0) == child);
                ::unlink(path.c_str());
                return there ? 1 : 2;
            });
            ASSERT_TRUE(r.exited) << r.err;
            EXPECT_EQ(r.value, c.removed ? 2 : 1);
        }
    }
    EXPECT_EQ(sb().read("/etc/victim"), "keep\n");
}
