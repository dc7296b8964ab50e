// The account databases' file sets: building, staleness, damage, the
// replacement seen by another holder, and who may read or write them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kestbdbopen.hpp"
#include "user_fixture.hpp"
#include "kestrun.hpp"
#include "other_user.hpp"

using namespace user_test;

namespace {

// Each file's inode must differ between the two lists. A size mismatch ends only this helper,
// through the fatal assertion.
void all_differ(const std::vector<ino_t> &a, const std::vector<ino_t> &b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i], b[i]) << "file " << i << " was not replaced";
}

// Gives a source file a modification time of its own.
int touch(const char *path, time_t when) {
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    return ::utimes(path, tv);
}

}  // namespace

TEST_F(UserSandbox, MissingFileRebuildsTheWholeSet) {
    // built() gives the set's inodes after a build. A 0 there would mean a file is missing.
    const auto first = built();
    for (ino_t i : first) ASSERT_NE(i, 0u);
    // Removing one file makes the next open replace every file, so all inodes change.
    sb().remove(user_file(".smb.3211"));
    const auto second = built();
    all_differ(first, second);
    auto r = sb().call([] {
        KEST_USER_DB *db = KESTUserDBOpen();
        REQUIRE(db && db->pName && db->pUid && db->pSmb && db->pMisc && db->pShadow && db->pAppPrivilege);
        KESTUserDBClose(db);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    // An open of a complete, current set keeps every inode.
    EXPECT_EQ(inodes(), second) << "a complete, current set is not rebuilt";
    // Nothing of the builder is left behind.
    for (const std::string &name : sb().list("/tmp")) EXPECT_EQ(name.find(".db.user.tmp"), std::string::npos) << name;
}

TEST_F(UserSandbox, FileShorterThanTwoPagesIsDamaged) {
    const auto first = built();
    // A new file holds exactly its meta and root pages.
    ASSERT_EQ(sb().lstat(user_file(".appprivilege.3211")).st_size, 8192);
    // 8192 bytes, two 4096-byte pages, is not damage: a further build keeps the same inodes.
    EXPECT_EQ(built(), first) << "8192 bytes is a whole file";
    auto r = sb().call([] {
        KEST_USER_DB *db = KESTUserDBOpen();
        REQUIRE(db != nullptr);
        // 8191 bytes is one byte short of two pages. The check returns 1, replaces the whole set
        // and logs the size.
        REQUIRE(::truncate(user_file(".appprivilege.3211").c_str(), 8191) == 0);
        REQUIRE(KESTUserDBCheckAndRebuild(&db) == 1);
        REQUIRE(db && db->pAppPrivilege);
        KESTUserDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    all_differ(first, inodes());
    EXPECT_FALSE(log_matching(sb(), "st_size(/tmp/.db.user.appprivilege.3211)=8191, so rebuild db.").empty());
}

TEST_F(UserSandbox, ComparedSourcesMakeTheSetStale) {
    struct Case {
        const char *source;
        bool rebuilds;
    } cases[] = {
        {"/etc/passwd", true},
        {"/etc/kestuser.conf", true},
        {"/etc/shadow", true},
        {"/etc/kestappprivilege.conf", true},
        {"/usr/kest/etc/private/smbpasswd", false},
    };
    auto before = built();
    // when grows by 100 each case (1600000000, 1600000100, …), so each touched source gets a time
    // no earlier source had.
    time_t when = 1600000000;
    for (const Case &c : cases) {
        auto r = sb().call([&] { return touch(c.source, when); });
        ASSERT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
        when += 100;
        const auto after = built();
        if (c.rebuilds)
            all_differ(before, after);
        else
            EXPECT_EQ(after, before) << c.source;
        // Each case is compared with the state the previous case left.
        before = after;
    }
}

TEST_F(UserSandbox, GroupSetIsStaleWithItsSources) {
    auto r = sb().call([] {
        KEST_GROUP_DB *db = KESTGroupDBOpen();
        REQUIRE(db && db->pName && db->pId && db->pDesc);
        KESTGroupDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    auto before = inodes(true);
    time_t when = 1600000000;
    // Either group source with a new time makes the next open replace all of the group files.
    for (const char *source : {"/etc/group", "/etc/group_desc"}) {
        r = sb().call([&] {
            REQUIRE(touch(source, when) == 0);
            KEST_GROUP_DB *db = KESTGroupDBOpen();
            REQUIRE(db != nullptr);
            KESTGroupDBClose(db);
            return 0;
        });
        ASSERT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
        when += 100;
        const auto after = inodes(true);
        for (size_t i = 0; i < after.size(); ++i) EXPECT_NE(after[i], before[i]) << source;
        before = after;
    }
}

TEST_F(UserSandbox, HolderOfAReplacedSetReopensWithoutRebuilding) {
    built();
    auto r = sb().call([] {
        KEST_USER_DB *a = KESTUserDBOpen();
        REQUIRE(a != nullptr);
        // The new passwd time makes the set stale for the child's open.
        REQUIRE(touch(KEST_PASSWD_FILE, 1700000000) == 0);
        const pid_t b = ::fork();
        if (b == 0) {
            KLIBCFileLockCloseAll();
            KEST_USER_DB *db = KESTUserDBOpen();  // rebuilds, marks the old set
            kest::exit_child(db ? 0 : 1);
        }
        int status = 0;
        REQUIRE(::waitpid(b, &status, 0) == b && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        struct stat st {};
        REQUIRE(::stat(user_file(".name.3211").c_str(), &st) == 0);
        const ino_t by_b = st.st_ino;
        // 1 means the handle was replaced. The name file's inode is still the child's, so nothing
        // was rebuilt here.
        REQUIRE(KESTUserDBCheckAndRebuild(&a) == 1);
        REQUIRE(::stat(user_file(".name.3211").c_str(), &st) == 0);
        REQUIRE(st.st_ino == by_b);  // reopened, not rebuilt
        REQUIRE(KESTUserDBCheckAndRebuild(&a) == 0);
        KESTUserDBClose(a);
        KEST_USER_DB *none = nullptr;
        REQUIRE(KESTUserDBCheckAndRebuild(&none) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTUserDBCheckAndRebuild(nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

// A passwd line with a non-numeric uid makes the rebuild fail with KLIB_ERR_OPEN_FAILED. The live
// inodes stay as they were and no temporary is left.
TEST_F(UserSandbox, FailedBuildKeepsTheLiveSet) {
    const auto first = built();
    sb().write("/etc/passwd", std::string(kPasswd) + "bad:x:abc:100::/:/bin/sh\n");
    auto r = sb().call([] {
        REQUIRE(KESTUserDBRebuild() == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    EXPECT_EQ(inodes(), first);
    EXPECT_FALSE(log_matching(sb(), "UserDBPasswdBuild() failed! kesterr=0x4000").empty());
    for (const std::string &name : sb().list("/tmp")) EXPECT_EQ(name.find(".db.user.tmp"), std::string::npos) << name;
}

TEST_F(UserSandbox, FilesAreRootsWithTheirModes) {
    built();
    auto r = sb().call([] {
        KEST_GROUP_DB *db = KESTGroupDBOpen();
        KESTGroupDBClose(db);
        return db ? 0 : 1;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    for (const char *s : kUserSuffixes) {
        const struct stat st = sb().lstat(user_file(s));
        // Only the shadow and smb files are 0600. Every file is a root-owned regular file.
        const bool secret = std::strcmp(s, ".shadow.3211") == 0 || std::strcmp(s, ".smb.3211") == 0;
        EXPECT_EQ(st.st_mode & 07777, secret ? 0600u : 0644u) << s;
        EXPECT_EQ(st.st_uid, 0u) << s;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << s;
    }
    for (const char *s : kGroupSuffixes) EXPECT_EQ(sb().lstat(group_file(s)).st_mode & 07777, 0644u) << s;
}

TEST_F(UserSandbox, PlantedFilesAndLinksAreNeverTaken) {
    sb().write("/etc/victim", "keep\n");
    // At the live names before the first build: a link and another user's file.
    sb().symlink("/etc/victim", user_file(".shadow.3211"));
    sb().write(user_file(".name.3211"), "planted", 0666, 1000, 1000);
    auto r = sb().call([] {
        // Leftovers at this builder's own temporary names: one of root's,
        // one link, one of another user's.
        const std::string tmp = std::string(KEST_USER_DB_TMP_PREFIX) + "." + std::to_string(::getpid());
        REQUIRE(::symlink("/etc/victim", (tmp + ".smb.3211").c_str()) == 0);
        int fd = ::open((tmp + ".name.3211").c_str(), O_WRONLY | O_CREAT, 0644);
        REQUIRE(fd >= 0 && ::write(fd, "junk", 4) == 4);
        ::close(fd);
        fd = ::open((tmp + ".uid.3211").c_str(), O_WRONLY | O_CREAT, 0666);
        REQUIRE(fd >= 0 && ::fchown(fd, 1000, 1000) == 0);
        ::close(fd);
        KEST_USER_DB *db = KESTUserDBOpen();
        REQUIRE(db != nullptr);
        KEST_USER *u = nullptr;
        REQUIRE(KESTUserDBGet(db, "BOB", &u) == 0);
        // Bob's hash comes from the real sources, so no planted file was read as part of the set.
        REQUIRE(std::strcmp(u->szPassword, "$6$b$bobhash") == 0);
        KESTUserFree(u);
        KESTUserDBClose(db);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    // The victim's text is unchanged: nothing was written through either link.
    EXPECT_EQ(sb().read("/etc/victim"), "keep\n");
    for (const char *s : kUserSuffixes) {
        const struct stat st = sb().lstat(user_file(s));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << s;
        EXPECT_EQ(st.st_uid, 0u) << s;
        // Every live file is a root-owned regular file of at least two pages.
        EXPECT_GE(st.st_size, 8192) << s;
    }
    // A live file that turns into another user's is damaged: the next
    // open replaces it.
    const auto before = inodes();
    sb().remove(user_file(".misc.3211"));
    sb().write(user_file(".misc.3211"), std::string(9000, 'x'), 0644, 1000, 1000);
    const auto after = built();
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(sb().lstat(user_file(".misc.3211")).st_uid, 0u);
}

// kestcore_bdb_open_owned refuses a file owned by another user, a 0666 file and a symlink, each
// with KLIB_ERR_DB_FORMAT.
TEST_F(UserSandbox, OwnedOpenRefusesWhatRootDidNotMake) {
    sb().write("/tmp/other", std::string(8192, '\0'), 0644, 1000, 1000);
    sb().write("/tmp/open", std::string(8192, '\0'), 0666);
    sb().symlink("/tmp/open", "/tmp/link");
    sb().write("/tmp/taken", "");
    auto r = sb().call([] {
        for (const char *p : {"/tmp/other", "/tmp/open", "/tmp/link"}) {
            REQUIRE(kestcore_bdb_open_owned(p, O_RDWR, 0, 0644) == nullptr);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_DB_FORMAT);
        }
        // O_CREAT on a name that already exists is refused, and the file stays empty. A missing
        // name without O_CREAT gives KLIB_ERR_NO_SUCH_FILE.
        REQUIRE(kestcore_bdb_open_owned("/tmp/taken", O_RDWR | O_CREAT, 0, 0600) == nullptr);
        REQUIRE(kestcore_bdb_open_owned("/tmp/link2", O_RDWR, 0, 0600) == nullptr);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_NO_SUCH_FILE);
        ::umask(077);
        KLIB_BDB *db = kestcore_bdb_open_owned("/tmp/made", O_RDWR | O_CREAT, 0, 0644);
        REQUIRE(db != nullptr);
        KLIBCBdbClose(db);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    EXPECT_EQ(sb().lstat("/tmp/made").st_mode & 07777, 0644u) << "the mode is exact, whatever the umask";
    EXPECT_TRUE(sb().exists("/tmp/other"));
    EXPECT_EQ(sb().read("/tmp/taken"), "");
}

TEST_F(UserSandbox, AnotherUserReadsNamesButNoHashAndChangesNothing) {
    const auto first = built();
    // The set is made stale before the other user opens it, yet it is not replaced.
    auto r = sb().call([] { return touch(KEST_PASSWD_FILE, 1650000000); });
    ASSERT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    r = sb().call([] {
        // Running as uid 1001, the user has no shadow or smb handle. CheckExists still finds "BOB"
        // (3 bytes) and returns the stored name "bob", while Get and Rebuild are denied.
        REQUIRE(::setgid(100) == 0 && ::setuid(1001) == 0);
        KEST_USER_DB *db = KESTUserDBOpen();
        REQUIRE(db != nullptr);
        REQUIRE(db->pName && db->pUid && db->pMisc && db->pAppPrivilege);
        REQUIRE(!db->pShadow && !db->pSmb);
        char stored[64] = "";
        REQUIRE(KESTUserDBCheckExists(db, "BOB", 3, stored, sizeof stored) == 1);
        REQUIRE(std::strcmp(stored, "bob") == 0);
        KEST_USER *u = nullptr;
        REQUIRE(KESTUserDBGet(db, "BOB", &u) == -1 && KLIBCErrorGet() == KLIB_ERR_ACCESS_DENIED);
        KESTUserDBClose(db);
        REQUIRE(KESTUserDBRebuild() == -1 && KLIBCErrorGet() == KLIB_ERR_ACCESS_DENIED);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    EXPECT_EQ(inodes(), first) << "a reader never replaces the set";
}

// A daemon's pid is public: directories a user made at every name the
// builders of that pid once used (each file of both sets) stop no build,
// and every look-up after it works.
TEST_F(UserSandbox, DirectoriesAtThePidsTemporariesStopNoBuild) {
    auto r = sb().call([] {
        // Collects the temporary names both builders would use for a pid, user suffixes then group
        // suffixes, and hands them to plant_dirs.
        const auto plant = [](pid_t pid) {
            std::vector<std::string> names;
            for (const char *s : kUserSuffixes)
                names.push_back(std::string(KEST_USER_DB_TMP_PREFIX) + "." + std::to_string(pid) + s);
            for (const char *s : kGroupSuffixes)
                names.push_back(std::string(KEST_GROUP_DB_TMP_PREFIX) + "." + std::to_string(pid) + s);
            return kest::test::plant_dirs(names);
        };
        // Opens, reads, and rebuilds both sets. Every step must succeed with the planted
        // directories present.
        const auto work = [] {
            KEST_USER_DB *db = KESTUserDBOpen();
            REQUIRE(db != nullptr);
            KEST_USER *u = nullptr;
            REQUIRE(KESTUserDBGet(db, "BOB", &u) == 0);
            KESTUserFree(u);
            KESTUserDBClose(db);
            REQUIRE(KESTUserDBRebuild() == 0);
            KEST_GROUP_DB *g = KESTGroupDBOpen();
            REQUIRE(g != nullptr);
            char out[64];
            REQUIRE(KESTGroupDBCheckExists(g, "STAFF", 5, out, sizeof out) == 1);
            KESTGroupDBClose(g);
            REQUIRE(KESTGroupDBRebuild() == 0);
            return 0;
        };
        REQUIRE(kest::test::as_root_after_plant(plant, work) == 0);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    // Afterwards every live file of both sets is a regular file.
    for (const char *s : kUserSuffixes) EXPECT_TRUE(S_ISREG(sb().lstat(user_file(s)).st_mode)) << s;
    for (const char *s : kGroupSuffixes) EXPECT_TRUE(S_ISREG(sb().lstat(group_file(s)).st_mode)) << s;
}
