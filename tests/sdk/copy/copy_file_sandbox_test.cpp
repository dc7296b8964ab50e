// One file copied or moved between tmpfs volumes in the appliance sandbox:
// what arrives with the data, the refusals, clashes, links and cancels.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kestcopy.h"
#include "kestcore.h"
#include "kestfs.h"
#include "platform/file_attr.h"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;

namespace {

constexpr const char kAcl[] = "/usr/kest/bin/kestacltool";
constexpr std::size_t kMiB = 1u << 20;

// Each progress call appends its (amount, done) pair. For example, a 20 MiB copy yields {8, 8},
// {8, 16} and {4, 20} in MiB, where done is the running total. The vector is cleared only where a
// test needs it.
std::vector<std::pair<uint64_t, uint64_t>> g_progress;
void record(uint64_t amount, uint64_t done) { g_progress.emplace_back(amount, done); }
// cancel_now returns the count after adding one, so it is nonzero on its first call and cancels at
// the first check.
int g_cancels = 0;
int cancel_now() { return ++g_cancels; }
std::vector<std::pair<std::string, int>> g_errors;
void on_error(const char *path, int code) { g_errors.emplace_back(path, code); }

// Creates or truncates the file and sets its length with ftruncate, which gives a file made only
// of holes. It returns -1 if the open fails, and otherwise ftruncate's result.
int sparse(const char *path, off_t size) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    const int rc = ::ftruncate(fd, size);
    ::close(fd);
    return rc;
}

// size bytes of data at offset at of an existing file.
int with_data(const char *path, off_t at, std::size_t size) {
    // The file is opened without O_CREAT, so it must already exist, for example one made by
    // sparse.
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return -1;
    const std::string data(size, 'd');
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
    ::close(fd);
    // The result is 0 only when pwrite wrote the whole run, so a short write counts as a failure.
    return n == static_cast<ssize_t>(size) ? 0 : -1;
}

class CopyFileSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().tmpfs("/volume1", 64 * kMiB);
        sb().tmpfs("/volume2", 64 * kMiB);
        sb().mkdir("/volume1/s", 0777);
        sb().mkdir("/volume2/d", 0777);
        sb().standin(kAcl);
        sb().standin("/usr/kest/bin/kestindex");
    }
};

TEST_F(CopyFileSandbox, EverythingTheApplianceKeepsArrives) {
    std::string data(20 * kMiB, '\0');
    // i * 7 + i / 4096 makes bytes that differ within a 4 KiB page and from one page to the next.
    // For example, i = 4097 gives 28679 + 1 = 28680, which is stored as 8.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    // The source has mode 0640 and owner 1234:2345, so later checks can tell a kept owner from a
    // default or given one.
    sb().write("/volume1/s/f", data, 0640, 1234, 2345);
    sb().mkdir("/volume1/s/@eaDir", 0777);
    // A stream file in the @eaDir folder beside f. Only its first six bytes are compared at the
    // destination.
    sb().write("/volume1/s/@eaDir/f@KestEAStream", "stream");
    auto r = sb().call([] {
        // The three times are atime, mtime and crtime, in the order the checks below read them
        // back.
        const struct timespec t[3] = {{1000000, 5}, {2000000, 6}, {500000, 7}};
        REQUIRE(KLIBCFileUTime("/volume1/s/f", KLIB_UTIME_AMTIME | KLIB_UTIME_CRTIME, t) == 0);
        const int fd = ::open("/volume1/s/f", O_RDONLY);
        REQUIRE(kest::platform::file_hidden_set(fd) == 0 && kest::platform::file_system_set(fd) == 0);
        ::close(fd);
        KEST_COPY_OPTIONS o{};
        o.progress = record;
        o.copyAcl = 1;
        REQUIRE(KESTCopyFileCopy("/volume1/s/f", "/volume2/d/f", &o) == 0);
        // The 20 MiB arrives in 8 MiB blocks, and the last block carries the remaining 4 MiB.
        REQUIRE(g_progress == (std::vector<std::pair<uint64_t, uint64_t>>{
                                  {8 * kMiB, 8 * kMiB}, {8 * kMiB, 16 * kMiB}, {4 * kMiB, 20 * kMiB}}));
        KEST_STAT st{};
        REQUIRE(KLIBCFileStat("/volume2/d/f", 0, &st) == 0);
        // Without keepOwner or given ids, the copy goes to 1024:100 while its mode 0640 is kept.
        REQUIRE(st.st_uid == 1024 && st.st_gid == 100);
        REQUIRE((st.st_mode & 07777) == 0640);
        REQUIRE(st.st_mtime_sec == 2000000);
        REQUIRE(st.st_atime_sec == 1000000);
        REQUIRE(st.st_crtime_sec == 500000);
        // 0x0C is the hidden and system pair that was set on the source above.
        REQUIRE((st.st_attr & 0x0C) == 0x0C);
        // keepOwner, and a given default owner.
        o = KEST_COPY_OPTIONS{};
        o.keepOwner = 1;
        REQUIRE(KESTCopyFileCopy("/volume1/s/f", "/volume2/d/k", &o) == 0);
        REQUIRE(KLIBCFileStat("/volume2/d/k", 0, &st) == 0 && st.st_uid == 1234 && st.st_gid == 2345);
        o = KEST_COPY_OPTIONS{};
        o.defaultUid = 1030;
        o.defaultGid = 101;
        REQUIRE(KESTCopyFileCopy("/volume1/s/f", "/volume2/d/g", &o) == 0);
        REQUIRE(KLIBCFileStat("/volume2/d/g", 0, &st) == 0 && st.st_uid == 1030 && st.st_gid == 101);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/d/f"), data);
    EXPECT_EQ(sb().read("/volume2/d/@eaDir/f@KestEAStream").substr(0, 6), "stream");
    EXPECT_TRUE(sb().exists("/volume1/s/f"));
    const auto calls = sb().calls(kAcl);
    ASSERT_FALSE(calls.empty());
    // Handed the two files held, never their names.
    ASSERT_EQ(calls[0].argv.size(), 4u);
    EXPECT_EQ(calls[0].argv[1], "-copy");
    EXPECT_EQ(calls[0].argv[2].rfind("/proc/self/fd/", 0), 0u) << calls[0].argv[2];
    EXPECT_EQ(calls[0].argv[3].rfind("/proc/self/fd/", 0), 0u) << calls[0].argv[3];
}

TEST_F(CopyFileSandbox, SetIdBitsComeOnlyAfterTheOwner) {
    // A root-owned file with the set-user-id bit, mode 04755.
    sb().write("/volume1/s/tool", "x", 04755, 0, 0);
    auto r = sb().call([] {
        // A null options pointer takes the same owner and mode path as an empty options struct.
        REQUIRE(KESTCopyFileCopy("/volume1/s/tool", "/volume2/d/tool", nullptr) == 0);
        struct stat st;
        REQUIRE(::stat("/volume2/d/tool", &st) == 0);
        // Without options too root hands the copy to the default owner, and
        // the set-id bit comes back only then.
        REQUIRE(st.st_uid == 1024 && st.st_gid == 100 && (st.st_mode & 07777) == 04755);
        KEST_COPY_OPTIONS o{};
        REQUIRE(KESTCopyFileCopy("/volume1/s/tool", "/volume2/d/tool2", &o) == 0);
        REQUIRE(::stat("/volume2/d/tool2", &st) == 0);
        REQUIRE(st.st_uid == 1024 && (st.st_mode & 07777) == 04755);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

TEST_F(CopyFileSandbox, FatNamesAndTheFourGiBLimit) {
    sb().write("/volume1/s/a:b?.txt", "fat");
    auto r = sb().call([] {
        // With a FAT destination, ':' and '?' in the name each become '-', which gives "a-b-.txt".
        REQUIRE(KESTCopyFileCopyInternal("/volume1/s/a:b?.txt", "/volume2/d/a:b?.txt", nullptr, KEST_FS_VFAT, 0) ==
                0);
        // Exactly 4 GiB (2^32 bytes), made sparse so the source volume needs no room for it.
        REQUIRE(sparse("/volume1/s/big", 4294967296LL) == 0);
        KEST_COPY_OPTIONS o{};
        o.onError = on_error;
        REQUIRE(KESTCopyFileCopyInternal("/volume1/s/big", "/volume2/d/big", &o, KEST_FS_VFAT, 0) == -1);
        REQUIRE(KLIBCErrorGet() == KEST_COPY_ERR_TOO_BIG_FOR_FAT);
        // onError hears the failure once, with the source path and the same code.
        REQUIRE(g_errors.size() == 1 && g_errors[0].first == "/volume1/s/big" &&
                g_errors[0].second == KEST_COPY_ERR_TOO_BIG_FOR_FAT);
        // A retry is refused the same way: no file was left to look done.
        REQUIRE(KESTCopyFileCopyInternal("/volume1/s/big", "/volume2/d/big", &o, KEST_FS_VFAT, 0) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/d/a-b-.txt"), "fat");
    EXPECT_FALSE(sb().exists("/volume2/d/big"));
}

TEST_F(CopyFileSandbox, FreeSpaceIsCheckedAboveOneHundredTwentyEightMiB) {
    // A 16 MiB volume, too small for the 20 MiB of data below.
    sb().tmpfs("/volume3", 16 * kMiB);
    auto r = sb().call([] {
        // 134217729 is 128 MiB + 1, just above the limit. Free space is checked before anything is
        // written, so no progress is reported and no file is made.
        REQUIRE(sparse("/volume1/s/over", 134217729LL) == 0);
        // More data than the volume holds: holes alone would fit, being
        // copied as holes.
        REQUIRE(sparse("/volume1/s/at", 134217728LL) == 0);
        // 134217728 is exactly 128 MiB, with 20 MiB of real data at its start.
        REQUIRE(with_data("/volume1/s/at", 0, 20 * kMiB) == 0);
        KEST_COPY_OPTIONS o{};
        o.progress = record;
        REQUIRE(KESTCopyFileCopy("/volume1/s/over", "/volume3/over", &o) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_NO_SPACE);
        REQUIRE(g_progress.empty());
        REQUIRE(::access("/volume3/over", F_OK) != 0);
        // At the boundary nothing is checked first: the copy starts and runs
        // out of room, and the partial file goes.
        REQUIRE(KESTCopyFileCopy("/volume1/s/at", "/volume3/at", &o) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_NO_SPACE);
        // Here progress was reported before the volume filled, unlike the file over the limit.
        REQUIRE(!g_progress.empty());
        REQUIRE(::access("/volume3/at", F_OK) != 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

// A volume that fills in the middle of a copy (a write that takes part of
// a block) is told as full, by the file copy and the tree copy alike, and
// leaves no partial file.
TEST_F(CopyFileSandbox, AVolumeThatFillsMidCopyIsSaid) {
    sb().tmpfs("/volume3", 8 * kMiB);
    sb().mkdir("/volume1/s/tree", 0777);
    sb().write("/volume1/s/tree/big", std::string(16 * kMiB, 'b'));
    sb().write("/volume1/s/big", std::string(16 * kMiB, 'b'));
    // A 16 MiB source cannot fit on an 8 MiB volume that already holds 1 MiB + 4 KiB.
    sb().write("/volume3/taken", std::string(kMiB + 4096, 't'));
    auto r = sb().call([] {
        struct Case {
            const char *src, *dst;
            bool tree;
        };
        static const Case cases[] = {{"/volume1/s/big", "/volume3/big", false},
                                     {"/volume1/s/tree", "/volume3/tree", true}};
        for (const Case &c : cases) {
            g_errors.clear();
            KEST_COPY_OPTIONS o{};
            o.onError = on_error;
            o.stopOnError = 1;
            // Both cases use the same options, so one branch tests the file copy and the other the
            // tree copy.
            const int rc = c.tree ? KESTCopyFileCopyDirectory(c.src, c.dst, &o) : KESTCopyFileCopy(c.src, c.dst, &o);
            REQUIRE(rc == -1);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_NO_SPACE);
            // The first error onError hears must be the full volume, even in the tree copy.
            REQUIRE(!g_errors.empty() && g_errors[0].second == KLIB_ERR_NO_SPACE);
            // For the tree this is the file inside it, which must be removed like the single file.
            REQUIRE(::access(c.tree ? "/volume3/tree/big" : "/volume3/big", F_OK) != 0);
        }
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

// A sparse file costs the destination what it costs the source, a hole at
// its end included, and reads back the same.
TEST_F(CopyFileSandbox, ASparseFileStaysSparse) {
    auto r = sb().call([] {
        // A 100 MiB file with 64 KiB of data at 1 MiB and 4 KiB at 50 MiB. Everything else is
        // hole, including the roughly 50 MiB after the last data.
        REQUIRE(sparse("/volume1/s/sparse", 100 * kMiB) == 0);
        REQUIRE(with_data("/volume1/s/sparse", kMiB, 65536) == 0);
        REQUIRE(with_data("/volume1/s/sparse", 50 * kMiB, 4096) == 0);
        g_progress.clear();
        KEST_COPY_OPTIONS o{};
        o.progress = record;
        REQUIRE(KESTCopyFileCopy("/volume1/s/sparse", "/volume2/d/sparse", &o) == 0);
        uint64_t total = 0;
        // The amounts add up to the whole size, holes included, and the last running total is the
        // full 100 MiB.
        for (const auto &[amount, done] : g_progress) total += amount;
        REQUIRE(total == 100 * kMiB && g_progress.back().second == 100 * kMiB);
        struct stat src, dst;
        REQUIRE(::stat("/volume1/s/sparse", &src) == 0 && ::stat("/volume2/d/sparse", &dst) == 0);
        REQUIRE(dst.st_size == src.st_size);
        // The copy must use no more blocks than the source, so the holes were not filled.
        REQUIRE(dst.st_blocks <= src.st_blocks);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    const std::string copy = sb().read("/volume2/d/sparse");
    EXPECT_EQ(copy.substr(kMiB, 65536), std::string(65536, 'd'));
    EXPECT_EQ(copy.substr(50 * kMiB, 4096), std::string(4096, 'd'));
    // From the end of the last data to the end of the file, only zeros: the trailing hole kept the
    // file's length.
    EXPECT_EQ(copy.find_first_not_of('\0', 50 * kMiB + 4096), std::string::npos);
}

TEST_F(CopyFileSandbox, ClashesSkipOrTakeTheNextFreeName) {
    sb().write("/volume1/s/report.pdf", "new");
    sb().write("/volume2/d/report.pdf", "old");
    sb().write("/volume2/d/.profile", "p");
    auto r = sb().call([] {
        char out[4096];
        // The number goes before the extension: "report.pdf" becomes "report (1).pdf".
        REQUIRE(KESTCopyGetUniqueName("/volume2/d/report.pdf", out, sizeof out, 0) == 0);
        REQUIRE(std::strcmp(out, "/volume2/d/report (1).pdf") == 0);
        // A leading-dot name has no extension to split, so the number goes at the end.
        REQUIRE(KESTCopyGetUniqueName("/volume2/d/.profile", out, sizeof out, 0) == 0);
        REQUIRE(std::strcmp(out, "/volume2/d/.profile (1)") == 0);
        // 20 bytes cannot hold the 25-character result and its terminator, so the call is refused
        // with an invalid-argument code.
        REQUIRE(KESTCopyGetUniqueName("/volume2/d/report.pdf", out, 20, 0) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // Without overwrite or another name the file is skipped.
        KEST_COPY_OPTIONS o{};
        // A clash without overwrite or renameOnClash returns 0 and leaves the old file as it was.
        REQUIRE(KESTCopyFileCopy("/volume1/s/report.pdf", "/volume2/d/report.pdf", &o) == 0);
        o.renameOnClash = KESTCopyGetUniqueName;
        // Each clash takes the next free name: first "report (1).pdf", then "report (2).pdf".
        REQUIRE(KESTCopyFileCopy("/volume1/s/report.pdf", "/volume2/d/report.pdf", &o) == 0);
        REQUIRE(KESTCopyFileCopy("/volume1/s/report.pdf", "/volume2/d/report.pdf", &o) == 0);
        o.overwrite = 1;
        o.renameOnClash = nullptr;
        // With overwrite and no renameOnClash, the existing ".profile" is replaced by the new
        // contents.
        REQUIRE(KESTCopyFileCopy("/volume1/s/report.pdf", "/volume2/d/.profile", &o) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/d/report.pdf"), "old");
    EXPECT_EQ(sb().read("/volume2/d/report (1).pdf"), "new");
    EXPECT_EQ(sb().read("/volume2/d/report (2).pdf"), "new");
    EXPECT_EQ(sb().read("/volume2/d/.profile"), "new");
}

TEST_F(CopyFileSandbox, SameFileAndPlantedLinksAreNotWrittenThrough) {
    sb().write("/volume1/s/f", "keep me");
    sb().write("/volume1/secret", "secret");
    sb().symlink("/volume1/secret", "/volume2/d/link");
    sb().symlink("/volume1/secret", "/volume1/s/srclink");
    auto r = sb().call([] {
        // A hard link, so the source and destination are the same file.
        REQUIRE(::link("/volume1/s/f", "/volume1/s/hard") == 0);
        KEST_COPY_OPTIONS o{};
        o.overwrite = 1;
        // Copying a file onto itself returns 0 and does not truncate it; "keep me" survives.
        REQUIRE(KESTCopyFileCopy("/volume1/s/f", "/volume1/s/hard", &o) == 0);
        // A destination that is a link is refused, so the secret is not overwritten through it.
        REQUIRE(KESTCopyFileCopy("/volume1/s/f", "/volume2/d/link", &o) == -1);
        // A source that is a link is refused, so the secret is not read through it and nothing is
        // created.
        REQUIRE(KESTCopyFileCopy("/volume1/s/srclink", "/volume2/d/fromlink", &o) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume1/s/f"), "keep me");
    EXPECT_EQ(sb().read("/volume1/secret"), "secret");
    EXPECT_TRUE(S_ISLNK(sb().lstat("/volume2/d/link").st_mode));
    EXPECT_FALSE(sb().exists("/volume2/d/fromlink"));
}

TEST_F(CopyFileSandbox, MovesRenameOrCopyThenRemove) {
    sb().write("/volume1/s/a", std::string(3000, 'a'));
    sb().write("/volume1/s/b", "bee");
    sb().write("/volume1/s/c", "sea");
    sb().write("/volume1/s/e", "eee");
    sb().write("/volume1/s/there", "there");
    auto r = sb().call([] {
        KEST_COPY_OPTIONS o{};
        o.move = 1;
        o.progress = record;
        REQUIRE(KESTCopyFileCopy("/volume1/s/a", "/volume1/s/a2", &o) == 0);
        // A move within one volume reports one progress call, with the whole size as the amount
        // and 0 as done.
        REQUIRE(g_progress == (std::vector<std::pair<uint64_t, uint64_t>>{{3000, 0}}));
        // Across volumes the move copies and then removes the source.
        REQUIRE(KESTCopyFileCopy("/volume1/s/b", "/volume2/d/b", &o) == 0);
        // A move never replaces what is there without overwrite.
        REQUIRE(KESTCopyFileCopy("/volume1/s/e", "/volume1/s/there", &o) == 0);
        o.isCancelled = cancel_now;
        // A cancel is no failure: 0, with the code that tells it from a copy.
        KLIBCErrorSet(0);
        REQUIRE(KESTCopyFileCopy("/volume1/s/c", "/volume2/d/c", &o) == 0);
        REQUIRE(KLIBCErrorGet() == KEST_COPY_ERR_CANCELLED);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(sb().exists("/volume1/s/a"));
    EXPECT_EQ(sb().read("/volume1/s/a2"), std::string(3000, 'a'));
    EXPECT_FALSE(sb().exists("/volume1/s/b"));
    EXPECT_EQ(sb().read("/volume2/d/b"), "bee");
    EXPECT_EQ(sb().read("/volume1/s/there"), "there");
    EXPECT_EQ(sb().read("/volume1/s/e"), "eee");
    EXPECT_EQ(sb().read("/volume1/s/c"), "sea");
    EXPECT_FALSE(sb().exists("/volume2/d/c"));
}

TEST_F(CopyFileSandbox, ArchiveBitAndAclInheritanceAfterTheCopy) {
    sb().write("/volume1/s/f", "x");
    auto r = sb().call([] {
        const int fd = ::open("/volume1/s/f", O_RDONLY);
        REQUIRE(kest::platform::file_archive_set(fd) == 0);
        ::close(fd);
        KEST_COPY_OPTIONS o{};
        o.clearArchiveBit = 1;
        o.enforceAclInherit = 1;
        REQUIRE(KESTCopyFileCopy("/volume1/s/f", "/volume2/d/f", &o) == 0);
        KEST_STAT st{};
        // clearArchiveBit took the archive bit off the source, while the destination was marked
        // changed with 0x02.
        REQUIRE(KLIBCFileStat("/volume1/s/f", 0, &st) == 0 && (st.st_attr & 0x02) == 0);
        REQUIRE(KLIBCFileStat("/volume2/d/f", 0, &st) == 0 && (st.st_attr & 0x02) == 0x02);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    const auto calls = sb().calls(kAcl);
    // One call only, with -enforce-inherit and a single descriptor path. copyAcl is unset, so no
    // -copy call is made.
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].argv.size(), 3u);
    EXPECT_EQ(calls[0].argv[1], "-enforce-inherit");
    EXPECT_EQ(calls[0].argv[2].rfind("/proc/self/fd/", 0), 0u) << calls[0].argv[2];
}

}  // namespace
