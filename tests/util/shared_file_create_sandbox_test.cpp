// A fresh file root makes at a fixed name in /tmp: whole, of the mode asked
// whatever the umask, put over whatever another user (uid 65534) planted
// there without following it, and nothing left at a fresh name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "kestshared.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::as_other_user;

class SharedFileCreate : public SandboxTest {};

namespace {

// Counts entries of dir whose names begin with prefix and run past it: with prefix "f." an entry
// "f.a1b2" counts, while "f" and "f." do not. A directory that cannot be opened counts 0.
int fresh_names_left(const char *dir, const char *prefix) {
    int n = 0;
    const std::size_t len = std::strlen(prefix);
    if (DIR *d = ::opendir(dir)) {
        while (const dirent *e = ::readdir(d))
            if (std::strncmp(e->d_name, prefix, len) == 0 && std::strlen(e->d_name) > len) ++n;
        ::closedir(d);
    }
    return n;
}

// True only when as_other_user gives back 0, which each plant below returns on success and 1 on
// failure.
bool as_user(int (*plant)()) { return as_other_user(plant) == 0; }

}  // namespace

TEST_F(SharedFileCreate, PutsRootsWholeFileOverAnyPlantUnderAnyUmask) {
    // Root's 0600 decoy is the target of the symlink plant, so a create that followed the link
    // would change this text, which is checked after each case.
    sb().write("/etc/decoy", "root's own\n", 0600);
    const struct Case {
        const char *what;
        std::function<bool()> plant;
    } cases[] = {
        {"nothing there", [] { return true; }},
        {"the user's file", [] { return as_user([] { return ::close(::creat("/tmp/f", 0666)) == 0 ? 0 : 1; }); }},
        {"a link to root's file", [] { return as_user([] { return ::symlink("/etc/decoy", "/tmp/f") == 0 ? 0 : 1; }); }},
        {"a FIFO", [] { return as_user([] { return ::mkfifo("/tmp/f", 0666) == 0 ? 0 : 1; }); }},
    };
    // Each plant is run under both a restrictive and an open umask, so the exact 0644 check shows
    // the mode does not depend on the umask.
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mask ? ", umask 022" : ", umask 0"));
            auto r = sb().call(
                [&] {
                    REQUIRE(c.plant());
                    // The old umask is put back straight after the call, so only the create runs
                    // under the mask being tested.
                    const mode_t was = ::umask(mask);
                    const kest::FreshFile made = kest::shared_file_create("/tmp/f", "pid 7\n", 0644, true);
                    ::umask(was);
                    REQUIRE(made == kest::FreshFile::kPublished);
                    struct stat st {};
                    REQUIRE(::lstat("/tmp/f", &st) == 0);
                    // lstat, not stat, so a link left at the name fails the regular-file test;
                    // masking with 07777 keeps the setuid, setgid and sticky bits too, so any
                    // extra bit fails.
                    REQUIRE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0644);
                    // After publishing, no temporary such as "f.xyz" may be left in /tmp.
                    REQUIRE(fresh_names_left("/tmp", "f.") == 0);
                    return 0;
                },
                20);
            ASSERT_TRUE(r.exited) << "the call hung";
            // A nonzero r.value is the line of the REQUIRE that failed, and 0 means every one
            // held.
            EXPECT_EQ(r.value, 0) << "failed at line " << r.value << "\n" << r.err;
            EXPECT_EQ(sb().read("/tmp/f"), "pid 7\n");
            EXPECT_EQ(sb().read("/etc/decoy"), "root's own\n");
            // Cleared between cases so that each plant starts with nothing at /tmp/f.
            sb().remove("/tmp/f");
        }
    }
}

TEST_F(SharedFileCreate, AFolderOfTheUsersIsParkedAndAPlaceWithNoRoomMakesNothing) {
    auto r = sb().call(
        [] {
            REQUIRE(as_user([] {
                return ::mkdir("/tmp/f", 0777) == 0 && ::close(::creat("/tmp/f/theirs", 0666)) == 0 ? 0 : 1;
            }));
            // The user's folder, with a file in it, holds the name, and publishing must still
            // succeed.
            REQUIRE(kest::shared_file_create("/tmp/f", "x", 0600) == kest::FreshFile::kPublished);
            // A parent directory that does not exist gives kNotMade, not a partial file.
            REQUIRE(kest::shared_file_create("/tmp/no-such-dir/f", "x", 0600) == kest::FreshFile::kNotMade);
            return 0;
        },
        20);
    ASSERT_TRUE(r.exited) << "the call hung";
    EXPECT_EQ(r.value, 0) << "failed at line " << r.value << "\n" << r.err;
    EXPECT_EQ(sb().read("/tmp/f"), "x");
}
