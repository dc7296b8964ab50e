// Caseless status lookups of the appliance's own paths.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "kestcore.h"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;

// Each test stages files with sb().write, sb().symlink or sb().mkdir, then runs a function through
// sb().call and checks the result. The result says whether that function exited and what it
// returned. A value of 0 means every check passed. Where the function uses REQUIRE, a nonzero
// value is the line of the check that failed.
class FileStatSandbox : public SandboxTest {};

namespace {

// The inode the status record names, for comparing two lookups.
uint64_t ino(const KEST_STAT &st) { return st.st_ino; }

}  // namespace

// The mixed-case lookups must land on the same inode as the exact one, both for an absolute path
// and for a path relative to the working directory. A name that exists in no case fails with the
// same read code as the plain call.
TEST_F(FileStatSandbox, CaselessStatFindsAFixedPathWhateverItsCase) {
    sb().write("/etc/kestinfo.conf", "unique=\"kest_x86\"\n", 0640);
    auto r = sb().call([] {
        KEST_STAT ref{}, st{}, plain{};
        if (KLIBCFileStat("/etc/kestinfo.conf", 0, &ref) != 0) return 1;
        if (KLIBCFileStatCaseless("/ETC/KESTINFO.CONF", 0, &st) != 0) return 2;
        // 18 is the length of the text written above: unique= is 7 bytes, the quoted kest_x86 is
        // 10 and the newline is 1.
        if (ino(st) != ino(ref) || int64_t{st.st_size} != 18) return 3;
        // Relative to the working directory, and with mixed case.
        if (::chdir("/") != 0 || KLIBCFileStatCaseless("Etc/KestInfo.Conf", 0, &st) != 0) return 4;
        // The chdir to / above makes "Etc/KestInfo.Conf" resolve under the root, so it must reach
        // the same inode as the absolute lookup.
        if (ino(st) != ino(ref)) return 5;
        // The plain call looks the path up as given.
        if (KLIBCFileStat("/ETC/KESTINFO.CONF", 0, &plain) != -1 || KLIBCErrorGet() != KLIB_ERR_READ_FAILED)
            return 6;
        // A caseless lookup that finds no match under any case fails with the same code as a plain
        // lookup of a missing name.
        if (KLIBCFileStatCaseless("/ETC/NO-SUCH.CONF", 0, &st) != -1 || KLIBCErrorGet() != KLIB_ERR_READ_FAILED)
            return 7;
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

// Kest.conf and kest.conf are both present, so a caseless lookup of either exact spelling must
// return that file. It must not return whichever one a case-folded scan would meet first.
TEST_F(FileStatSandbox, CaselessStatPrefersTheExactNameAndLStatKeepsLinks) {
    sb().write("/etc/Kest.conf", "upper\n");
    sb().write("/etc/kest.conf", "lower, longer\n");
    sb().symlink("kest.conf", "/etc/Kest.Link");
    auto r = sb().call([] {
        KEST_STAT exact{}, st{};
        if (KLIBCFileStat("/etc/kest.conf", 0, &exact) != 0) return 1;
        // The two files hold texts of different lengths, 6 and 14 bytes, so a wrong match would
        // also show in the size. The inode check decides the test.
        if (KLIBCFileStatCaseless("/etc/kest.conf", 0, &st) != 0 || ino(st) != ino(exact)) return 2;
        if (KLIBCFileStat("/etc/Kest.conf", 0, &exact) != 0) return 3;
        if (KLIBCFileStatCaseless("/etc/Kest.conf", 0, &st) != 0 || ino(st) != ino(exact)) return 4;

        KEST_STAT link{}, target{};
        // "kest.link" matches Kest.Link only by ignoring case. The L variant must report the link
        // itself and not follow it.
        if (KLIBCFileLStatCaseless("/ETC/kest.link", 0, &link) != 0 || !S_ISLNK(link.st_mode)) return 5;
        if (KLIBCFileStatCaseless("/ETC/kest.link", 0, &target) != 0 || !S_ISREG(target.st_mode)) return 6;
        // 14 is the length of "lower, longer\n", so the link was followed to kest.conf and not to
        // Kest.conf.
        if (int64_t{target.st_size} != 14) return 7;
        // A directory given with its trailing slash.
        if (KLIBCFileStatCaseless("/ETC/", 0, &st) != 0 || !S_ISDIR(st.st_mode)) return 8;
        // A trailing slash is accepted after a directory. After a regular file it makes the lookup
        // fail.
        if (KLIBCFileStatCaseless("/ETC/KEST.CONF/", 0, &st) != -1) return 9;
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

// Entry 2 of the times array is the creation time. The UTIME_OMIT entries leave access and
// modification untouched. The value set must come back through a caseless lookup of the same file.
TEST_F(FileStatSandbox, CreationTimeIsKeptOnTheApplianceRoot) {
    sb().write("/etc/kestinfo.conf", "unique=\"kest_x86\"\n");
    auto r = sb().call([] {
        struct timespec times[3] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}, {1300000000, 42}};
        if (KLIBCFileUTime("/etc/kestinfo.conf", KLIB_UTIME_CRTIME, times) != 0) return 1;
        KEST_STAT st{};
        if (KLIBCFileStatCaseless("/ETC/KESTINFO.CONF", 0, &st) != 0) return 2;
        return st.st_crtime_sec == 1300000000 && st.st_crtime_nsec == 42 ? 0 : 3;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

// A refused time change is logged as the call it stood for: the first one
// the flags ask for, the times before the creation time.
TEST_F(FileStatSandbox, ARefusedTimeChangeIsLoggedAsTheCallItStoodFor) {
    // what labels the case, flags picks the times to change, path is the target and logged is the
    // one log line expected for that refusal.
    struct Case {
        const char *what;
        int flags;
        const char *path;
        const char *logged;
    };
    // With both flags set, the access and modification change is tried first, so its call name is
    // the one logged. The last case has a folder, so only the link's position in a world-writable
    // folder can make the creation-time change fail.
    const Case cases[] = {
        {"times, no folder", KLIB_UTIME_AMTIME, "/no/such/dir/a", "failed to __NR_utimensat [/no/such/dir/a]"},
        {"creation time, no folder", KLIB_UTIME_CRTIME, "/no/such/dir/b", "failed to KESTUtime [/no/such/dir/b]"},
        {"both, no folder", KLIB_UTIME_AMTIME | KLIB_UTIME_CRTIME, "/no/such/dir/c",
         "failed to __NR_utimensat [/no/such/dir/c]"},
        {"creation time, a link in a folder others write", KLIB_UTIME_CRTIME, "/srv/open/link",
         "failed to KESTUtime [/srv/open/link]"},
    };
    sb().mkdir("/srv", 0755);
    // Mode 0777 makes /srv/open a folder that others may write. That is where a link is refused
    // for a creation-time change.
    sb().mkdir("/srv/open", 0777);
    sb().write("/srv/real", "x");
    sb().symlink("/srv/real", "/srv/open/link");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&c] {
            const struct timespec times[3] = {{1, 0}, {1, 0}, {1, 0}};
            // KLIB_UTIME_LOG asks for the failure to be logged. Without it no line would be
            // written and the counts below would be 0.
            REQUIRE(KLIBCFileUTime(c.path, c.flags | KLIB_UTIME_LOG, times) == -1);
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
        // The log builds up across cases. Each expected line holds its own path, so a count of 1
        // means this refusal was logged exactly once.
        EXPECT_EQ(log_matching(sb(), c.logged).size(), 1u);
        // Exactly one line names the path in brackets, so the failure was not logged a second time
        // under another message.
        EXPECT_EQ(log_matching(sb(), std::string("[") + c.path + "]").size(), 1u);
    }
}
