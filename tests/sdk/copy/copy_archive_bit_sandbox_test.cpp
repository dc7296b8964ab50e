// The archive bit a copy clears is the one of the file or folder it copied,
// whatever the share's user put at the source's name meanwhile: decoys
// outside every share keep theirs, and nothing at that name holds the copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kestcopy.h"
#include "kestcore.h"
#include "other_user.hpp"
#include "platform/file_attr.h"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

namespace {

// The tmpfs sizes and file lengths below are given in units of one MiB.
constexpr std::size_t kMiB = 1u << 20;

// What the user does the first time the copy reports progress, that is
// while it holds the source open.
std::function<void()> g_swap;
// The progress callback runs the planned swap on its first call only, then clears it, so later
// progress reports do nothing.
void swap_once(uint64_t, uint64_t) {
    if (g_swap) g_swap();
    g_swap = nullptr;
}

// O_NOFOLLOW makes the open fail on a link, so only the file or folder that really stands at path
// gets the bit.
bool archive_set(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW);
    const bool ok = fd >= 0 && kest::platform::file_archive_set(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}
// True only when the lstat succeeds and bit 0x02 of st_attr is set. The link itself is examined,
// not its target.
bool archive_bit(const char *path) {
    KEST_STAT st{};
    return KLIBCFileLStat(path, 0, &st) == 0 && (st.st_attr & 0x02);
}

// As the share's user: the source goes aside and plant takes its name.
void user_swaps(const std::string &src, const std::function<int()> &plant) {
    // The rename and the plant both run as the share's user, who owns the source folder.
    const int rc = kest::test::as_share_user([&] {
        if (::rename(src.c_str(), (src + ".orig").c_str()) != 0) return 1;
        return plant();
    });
    // A failed swap is not ignored: the call is ended with exit code 90, so r.value cannot be 0.
    if (rc != 0) kest::exit_child(90);
}

// The source share belongs to the share user, so that user can rename in it. The destination is a
// separate tmpfs.
class CopyArchiveBitSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().tmpfs("/volume1", 16 * kMiB);
        sb().tmpfs("/volume2", 16 * kMiB);
        sb().mkdir("/volume1/s", 0755, kShareUser, kUsersGroup);
        sb().mkdir("/volume2/d", 0777);
        sb().standin("/usr/kest/bin/kestacltool");
        sb().standin("/usr/kest/bin/kestindex");
        // Outside every share: a shadow file, an /etc, a secret, a folder
        // of root's alone.
        sb().mkdir("/decoy", 0755);
        sb().write("/decoy/shadow", "root:*:19000:0:99999:7:::\n", 0640);
        sb().mkdir("/decoy/etc", 0755);
        sb().write("/decoy/secret", "s3cret\n", 0600);
        sb().mkdir("/decoy/rootonly", 0700);
    }
    // Besides content, mode and root ownership, each decoy must still carry the archive bit that
    // decoys_archived set.
    void decoys_unchanged() {
        EXPECT_EQ(sb().read("/decoy/shadow"), "root:*:19000:0:99999:7:::\n");
        EXPECT_EQ(sb().lstat("/decoy/shadow").st_mode & 07777, 0640);
        EXPECT_EQ(sb().lstat("/decoy/etc").st_mode & 07777, 0755);
        EXPECT_EQ(sb().read("/decoy/secret"), "s3cret\n");
        EXPECT_EQ(sb().lstat("/decoy/secret").st_mode & 07777, 0600);
        EXPECT_EQ(sb().lstat("/decoy/rootonly").st_mode & 07777, 0700);
        for (const char *d : {"/decoy/shadow", "/decoy/etc", "/decoy/secret", "/decoy/rootonly"}) {
            EXPECT_EQ(sb().lstat(d).st_uid, 0u) << d;
            auto r = sb().call([d] { return archive_bit(d) ? 0 : 1; });
            EXPECT_EQ(r.value, 0) << d << ": its archive bit went";
        }
    }
    // Sets the bit on every decoy before each case, so a copy that clears the wrong bit shows up
    // as a change.
    void decoys_archived() {
        auto r = sb().call([] {
            for (const char *d : {"/decoy/shadow", "/decoy/etc", "/decoy/secret", "/decoy/rootonly"})
                REQUIRE(archive_set(d));
            return 0;
        });
        ASSERT_EQ(r.value, 0);
    }
};

struct Plant {
    const char *what;
    int (*make)(const char *at);
};

TEST_F(CopyArchiveBitSandbox, AFileCopyClearsTheBitOfTheFileItCopied) {
    const Plant plants[] = {
        {"a FIFO", [](const char *at) { return ::mkfifo(at, 0666) == 0 ? 0 : 1; }},
        {"a link to the shadow file", [](const char *at) { return ::symlink("/decoy/shadow", at) == 0 ? 0 : 1; }},
        {"a link to the secret", [](const char *at) { return ::symlink("/decoy/secret", at) == 0 ? 0 : 1; }},
        {"a link to /etc", [](const char *at) { return ::symlink("/decoy/etc", at) == 0 ? 0 : 1; }},
    };
    // The counter gives each case its own source and destination names, so cases cannot see one
    // another's leftovers.
    int n = 0;
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.what);
        decoys_archived();
        const std::string src = "/volume1/s/f" + std::to_string(n), dst = "/volume2/d/f" + std::to_string(n++);
        sb().write(src, std::string(3 * kMiB, 'f'), 0644, kShareUser, kUsersGroup);
        auto r = sb().call(
            [&] {
                // The source starts with the bit set, so clearing it can be observed afterwards.
                REQUIRE(archive_set(src.c_str()));
                // During the copy, the share user moves the source aside and plants a FIFO or a
                // link at its name.
                g_swap = [&] { user_swaps(src, [&] { return p.make(src.c_str()); }); };
                KEST_COPY_OPTIONS o{};
                o.clearArchiveBit = 1;
                o.progress = swap_once;
                REQUIRE(KESTCopyFileCopy(src.c_str(), dst.c_str(), &o) == 0);
                // The file copied lost its bit.
                REQUIRE(!archive_bit((src + ".orig").c_str()));
                return 0;
            },
            10);
        ASSERT_TRUE(r.exited) << "the copy hung on what stood at the source's name";
        EXPECT_EQ(r.value, 0);
        // The destination holds the original 3 MiB, not whatever was planted at the source's name.
        EXPECT_EQ(sb().read(dst), std::string(3 * kMiB, 'f'));
        decoys_unchanged();
    }
}

TEST_F(CopyArchiveBitSandbox, AFolderCopyClearsTheBitOfTheFolderItCopied) {
    const Plant plants[] = {
        {"a link to /etc", [](const char *at) { return ::symlink("/decoy/etc", at) == 0 ? 0 : 1; }},
        {"a link to root's own folder", [](const char *at) { return ::symlink("/decoy/rootonly", at) == 0 ? 0 : 1; }},
    };
    int n = 0;
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.what);
        decoys_archived();
        const std::string src = "/volume1/s/tree" + std::to_string(n), dst = "/volume2/d/tree" + std::to_string(n++);
        sb().mkdir(src, 0755, kShareUser, kUsersGroup);
        // A 2 MiB file inside the folder gives the copy something to report progress on, and that
        // is when the swap happens.
        sb().write(src + "/a", std::string(2 * kMiB, 'a'), 0644, kShareUser, kUsersGroup);
        auto r = sb().call(
            [&] {
                REQUIRE(archive_set(src.c_str()));
                g_swap = [&] { user_swaps(src, [&] { return p.make(src.c_str()); }); };
                KEST_COPY_OPTIONS o{};
                o.clearArchiveBit = 1;
                o.progress = swap_once;
                REQUIRE(KESTCopyFileCopyDirectory(src.c_str(), dst.c_str(), &o) == 0);
                // The folder copied, now moved aside, must have lost its bit, while the linked-to
                // folders keep theirs.
                REQUIRE(!archive_bit((src + ".orig").c_str()));
                return 0;
            },
            10);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        // The copy came from the original folder, not from the folder the link leads to.
        EXPECT_EQ(sb().read(dst + "/a"), std::string(2 * kMiB, 'a'));
        decoys_unchanged();
    }
}

}  // namespace
