// The account sets opened at a prefix of the caller's, and the group set's
// check against its sources, called by their own names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kestrun.hpp"
#include "user_fixture.hpp"

using namespace user_test;
using kest::appliance::log_matching;

namespace {

// Counts the entries of /proc/self/fd. The opendir handle and the "." and ".." entries are counted
// too, but every count here is only compared with another count taken the same way, so they
// cancel. A directory that cannot be opened gives 0.
int open_fds() {
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// Sets the access and modification times to the same whole second. It returns utimes' result, so 0
// means the time was set.
int touch(const char *path, time_t when) {
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    return ::utimes(path, tv);
}

}  // namespace

// A new prefix is created and filled; the same prefix again is only opened,
// and the handle it replaces is closed. The live set is not touched.
TEST_F(UserSandbox, OpenFileBuildsANewSetAndReopensIt) {
    // The lambda runs in the sandbox. A non-zero return is printed below after "line ", with the
    // child's standard error.
    auto r = sb().call([] {
        KEST_USER_DB *u = nullptr;
        // 1 means the set was built at this prefix, and every handle the test reads from is open.
        REQUIRE(KESTUserDBOpenFile(&u, "/tmp/copy.user") == 1);
        REQUIRE(u && u->pName && u->pUid && u->pSmb && u->pMisc && u->pShadow && u->pAppPrivilege);
        REQUIRE(text_value(u->pName, "BOB") == std::string("bob:x:1001:100:Bob;,B:/home/bob:/bin/sh") + '\0');
        // 0 means the handle is not marked as replaced by another builder.
        REQUIRE(KLIBCBdbDeprecatedGet(u->pName) == 0);
        // Reopening a current set returns 0. An unchanged descriptor count after three reopens
        // shows that each call closes the handle it replaces; otherwise the count would grow with
        // each call.
        const int fds = open_fds();
        for (int i = 0; i < 3; ++i) REQUIRE(KESTUserDBOpenFile(&u, "/tmp/copy.user") == 0);
        REQUIRE(open_fds() == fds);
        REQUIRE(text_value(u->pShadow, "BOB").find("bobhash") != std::string::npos);
        KESTUserDBClose(u);
        struct stat st {};
        // Only the prefix's files are made: the live set's name file does not exist.
        REQUIRE(::stat(user_file(".name.3211").c_str(), &st) == -1);  // the live set is not built

        // The group build looks members up in the live user set.
        KEST_GROUP_DB *g = nullptr;
        REQUIRE(KESTGroupDBOpenFile(&g, "/tmp/copy.group") == 1);
        REQUIRE(g && g->pName && g->pId && g->pDesc);
        // text_value returns the stored bytes including their terminating NUL, hence the '\0'
        // appended to the expected text.
        REQUIRE(text_value(g->pName, "STAFF") == std::string("staff:x:200:bob") + '\0');
        REQUIRE(text_value(g->pDesc, "STAFF") == std::string("staff:the staff") + '\0');
        // Same descriptor check as for the user set: three reopens at a current prefix leave the
        // count as it was.
        const int gfds = open_fds();
        for (int i = 0; i < 3; ++i) REQUIRE(KESTGroupDBOpenFile(&g, "/tmp/copy.group") == 0);
        REQUIRE(open_fds() == gfds);
        KESTGroupDBClose(g);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    // Files made at a prefix keep the live set's rules: root owns them, the shadow and smb files
    // are 0600, and the rest are 0644.
    for (const char *s : kUserSuffixes) {
        const struct stat st = sb().lstat(std::string("/tmp/copy.user") + s);
        const bool secret = std::string(s) == ".shadow.3211" || std::string(s) == ".smb.3211";
        EXPECT_EQ(st.st_mode & 07777, secret ? 0600u : 0644u) << s;
        EXPECT_EQ(st.st_uid, 0u) << s;
    }
    for (const char *s : kGroupSuffixes) {
        EXPECT_EQ(sb().lstat(std::string("/tmp/copy.group") + s).st_mode & 07777, 0644u) << s;
        // The group build read the live user set but made no live group file.
        EXPECT_FALSE(sb().exists(group_file(s))) << s;
    }
}

// Whatever fails, the caller keeps the handle it had, still readable.
TEST_F(UserSandbox, OpenFileFailuresKeepTheCallersHandle) {
    struct Case {
        const char *what;
        const char *prefix;
        // error 0 means the failing call's error code is not checked.
        int error;          // 0: not looked at
        const char *log;    // "" none
    };
    // "/tmp/" plus 4090 characters is 4095 characters before any suffix. With ".name.3211" that is
    // 4105, and the open refuses it with KLIB_ERR_BUF_TOO_SMALL.
    const std::string longPrefix = "/tmp/" + std::string(4090, 'p');
    const Case cases[] = {
        {"a directory that is not there", "/tmp/none/x", 0, "KLIBCBdbOpen [/tmp/none/x.name.3211] failed. kesterr=0x"},
        {"a path too long", longPrefix.c_str(), KLIB_ERR_BUF_TOO_SMALL, ""},
        {"no prefix", nullptr, KLIB_ERR_INVALID_ARG, ""},
    };
    // Each case first builds sets at /tmp/mine.*, then makes a failing open with the same handle
    // pointers.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&c] {
            KEST_USER_DB *u = nullptr;
            KEST_GROUP_DB *g = nullptr;
            REQUIRE(KESTUserDBOpenFile(&u, "/tmp/mine.user") == 1);
            REQUIRE(KESTGroupDBOpenFile(&g, "/tmp/mine.group") == 1);
            KEST_USER_DB *const heldU = u;
            KEST_GROUP_DB *const heldG = g;
            // The error is cleared before each call, so a code read afterwards comes from that
            // call alone.
            KLIBCErrorSet(0);
            REQUIRE(KESTUserDBOpenFile(&u, c.prefix) == -1);
            if (c.error) REQUIRE(KLIBCErrorGet() == c.error);
            KLIBCErrorSet(0);
            REQUIRE(KESTGroupDBOpenFile(&g, c.prefix) == -1);
            if (c.error) REQUIRE(KLIBCErrorGet() == c.error);
            // A failing open leaves *pp as it was, and the old handles still answer look-ups.
            REQUIRE(u == heldU && g == heldG);
            REQUIRE(!text_value(u->pName, "BOB").empty());
            REQUIRE(!text_value(g->pName, "STAFF").empty());
            KESTUserDBClose(u);
            KESTGroupDBClose(g);
            return 0;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
        // In the missing-directory case both the user and the group open log the failed B-tree
        // open, hence two lines.
        if (*c.log) {
            EXPECT_EQ(log_matching(sb(), c.log).size(), 2u) << "one for each set";
        }
        // The next case builds its sets anew.
        for (const char *s : kUserSuffixes) sb().remove(std::string("/tmp/mine.user") + s);
        for (const char *s : kGroupSuffixes) sb().remove(std::string("/tmp/mine.group") + s);
    }
    auto r = sb().call([] {
        KLIBCErrorSet(0);
        // A null handle pointer is refused with KLIB_ERR_INVALID_ARG, whatever the prefix.
        REQUIRE(KESTUserDBOpenFile(nullptr, "/tmp/x") == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTGroupDBOpenFile(nullptr, "/tmp/x") == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

// The group set held by a caller: what each change of its files or sources
// makes the check do, and what the caller then reads.
TEST_F(UserSandbox, GroupCheckFollowsItsFilesAndSources) {
    struct Case {
        const char *what;
        std::function<int()> change;  // run in the sandbox before the check
        // The return expected from the first check after the change.
        int result;
        bool rebuilt;     // every file replaced
        const char *log;  // "" none
    };
    // The cases run in order on the same sandbox, so their changes add up. The media group and the
    // new staff description stay for every later case, which is why the last output shows both.
    const Case cases[] = {
        {"nothing changed", [] { return 0; }, 0, false, ""},
        {"a group added", [] {
             // "media:x:300:bob\n" is 16 bytes. A short write or a failed open returns -1, and the
             // case's REQUIRE then fails.
             const int fd = ::open("/etc/group", O_WRONLY | O_APPEND);
             const bool ok = fd >= 0 && ::write(fd, "media:x:300:bob\n", 16) == 16;
             ::close(fd);
             // Each change gets its own time, 1600000100 here and 1600000200 for the description,
             // so the check sees a new modification time even within one second.
             return ok ? touch("/etc/group", 1600000100) : -1;
         },
         1, true, ""},
        {"a description changed", [] {
             const int fd = ::open("/etc/group_desc", O_WRONLY | O_TRUNC);
             const bool ok = fd >= 0 && ::write(fd, "staff:new words\n", 16) == 16;
             ::close(fd);
             return ok ? touch("/etc/group_desc", 1600000200) : -1;
         },
         1, true, ""},
        {"a file cut short", [] { return ::truncate((std::string(KEST_GROUP_DB_PREFIX) + ".desc.3211").c_str(), 8191); },
         1, true, "st_size(/tmp/.db.group.desc.3211)=8191, so rebuild db."},
        {"a file gone", [] { return ::unlink((std::string(KEST_GROUP_DB_PREFIX) + ".id.3211").c_str()); }, 1, true,
         "stat(/tmp/.db.group.id.3211) failed, so rebuild db. (errno=No such file or directory)"},
    };
    // Builds the live group set once, so the first case checks a set that is already current.
    auto r = sb().call([] {
        KEST_GROUP_DB *g = KESTGroupDBOpen();
        KESTGroupDBClose(g);
        return g ? 0 : 1;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.err;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The inodes are listed in kGroupSuffixes order, as the loop below indexes them.
        const auto before = inodes(true);
        r = sb().call([&c] {
            KEST_GROUP_DB *g = KESTGroupDBOpen();
            REQUIRE(g != nullptr);
            REQUIRE(c.change() == 0);
            // A second check right after the first must return 0: whatever the first did leaves a
            // current set and a readable handle.
            const int rc = KESTGroupDBCheckAndRebuild(&g);
            REQUIRE(g && g->pName && g->pId && g->pDesc);
            REQUIRE(KESTGroupDBCheckAndRebuild(&g) == 0);  // current now
            // c_str() stops at the stored NUL, so the output has no terminators. A missing MEDIA
            // entry is read as empty.
            const std::string text = std::to_string(rc) + " " + text_value(g->pName, "MEDIA").c_str() + "|" +
                                     text_value(g->pDesc, "STAFF").c_str();
            KESTGroupDBClose(g);
            (void)!::write(1, text.data(), text.size());
            return 0;
        });
        ASSERT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
        EXPECT_EQ(r.out.substr(0, 1), std::to_string(c.result));
        const auto after = inodes(true);
        // The set is replaced whole or not at all: each file's inode changes exactly when a
        // rebuild is expected.
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i] != before[i], c.rebuilt) << kGroupSuffixes[i];
        if (*c.log) {
            EXPECT_EQ(log_matching(sb(), c.log).size(), 1u);
        }
    }
    // What the caller reads after the check is the sources as they are.
    EXPECT_EQ(r.out, "1 media:x:300:bob|staff:new words");
}

TEST_F(UserSandbox, GroupCheckReopensASetReplacedByAnotherProcess) {
    auto r = sb().call([] {
        KEST_GROUP_DB *a = KESTGroupDBOpen();
        REQUIRE(a != nullptr);
        // The new time makes the set stale, so the child's open rebuilds it.
        REQUIRE(touch(KEST_GROUP_FILE, 1700000000) == 0);
        const pid_t b = ::fork();
        if (b == 0) {
            // The child drops the file-lock state it inherited through fork before opening the set
            // itself.
            KLIBCFileLockCloseAll();
            KEST_GROUP_DB *db = KESTGroupDBOpen();  // rebuilds, marks the old set
            kest::exit_child(db ? 0 : 1);
        }
        int status = 0;
        REQUIRE(::waitpid(b, &status, 0) == b && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        struct stat st {};
        REQUIRE(::stat(group_file(".name.3211").c_str(), &st) == 0);
        // The inode of the name file the child built. Finding the same inode after the check shows
        // the holder reopened the child's files rather than building its own.
        const ino_t by_b = st.st_ino;
        // 1 means the handle was replaced. The new handle is not marked, and a second check
        // returns 0.
        REQUIRE(KESTGroupDBCheckAndRebuild(&a) == 1);
        REQUIRE(::stat(group_file(".name.3211").c_str(), &st) == 0);
        REQUIRE(st.st_ino == by_b);  // reopened, not rebuilt
        REQUIRE(KLIBCBdbDeprecatedGet(a->pName) == 0);
        REQUIRE(KESTGroupDBCheckAndRebuild(&a) == 0);
        KESTGroupDBClose(a);
        KEST_GROUP_DB *none = nullptr;
        KLIBCErrorSet(0);
        // A null handle, or a null pointer to one, is refused with KLIB_ERR_INVALID_ARG.
        REQUIRE(KESTGroupDBCheckAndRebuild(&none) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        KLIBCErrorSet(0);
        REQUIRE(KESTGroupDBCheckAndRebuild(nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

TEST_F(UserSandbox, GroupCheckFailures) {
    struct Case {
        const char *what;
        std::function<int()> change;
        int error;
        const char *log;
    };
    const Case cases[] = {
        {"a source gone", [] { return ::unlink("/etc/group_desc"); }, KLIB_ERR_NOT_AVAILABLE, ""},
        {"a source the build refuses",
         [] {
             const int fd = ::open(KEST_GROUP_FILE, O_WRONLY | O_APPEND);
             // "bad:x:abc:\n" is 11 bytes. A non-numeric id makes the rebuild fail, which is
             // logged with kesterr 0x0900.
             const bool ok = fd >= 0 && ::write(fd, "bad:x:abc:\n", 11) == 11;
             ::close(fd);
             return ok ? touch(KEST_GROUP_FILE, 1600000300) : -1;
         },
         KLIB_ERR_OPEN_FAILED, "KESTGroupDBRebuild failed, kesterr=0x0900"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first case deletes /etc/group_desc, so every case starts by writing it back.
        sb().write("/etc/group_desc", "staff:the staff\n");
        auto r = sb().call([&c] {
            KEST_GROUP_DB *g = KESTGroupDBOpen();
            REQUIRE(g != nullptr);
            REQUIRE(c.change() == 0);
            KLIBCErrorSet(0);
            REQUIRE(KESTGroupDBCheckAndRebuild(&g) == -1);
            if (c.error) REQUIRE(KLIBCErrorGet() == c.error);
            // After a failed check the caller still holds its old, readable handle.
            REQUIRE(g != nullptr && !text_value(g->pName, "STAFF").empty());  // still the caller's
            KESTGroupDBClose(g);
            return 0;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
        if (*c.log) {
            EXPECT_EQ(log_matching(sb(), c.log).size(), 1u);
        }
    }
}
