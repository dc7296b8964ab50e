// Extended file status, file times and the small file helpers, on real
// files in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stat/file_stat_internal.h"
#include "kestcore.h"
#include "kestcoreptr.hpp"
#include "kestplatform/standin_xattr.hpp"
#include "testsupport.hpp"
#include "owners.hpp"

using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

using kest::ListPtr;

// Copies the list's nItem strings and sorts them. Directory listings come back in no set order, so
// results are compared as sorted vectors.
std::vector<std::string> sorted_items(const KLIB_SZ_LIST *l) {
    std::vector<std::string> v;
    for (int i = 0; i < l->nItem; ++i) v.emplace_back(KLIBCSzListGet(l, i));
    std::sort(v.begin(), v.end());
    return v;
}

// Builds a timespec from seconds and nanoseconds. The nanoseconds default to 0.
struct timespec ts(long sec, long nsec = 0) {
    struct timespec t;
    t.tv_sec = sec;
    t.tv_nsec = nsec;
    return t;
}

// Reads the record's creation time as a pair, since its fields are packed.
std::pair<int32_t, int32_t> crtime(const KEST_STAT &st) { return {st.st_crtime_sec, st.st_crtime_nsec}; }

// Each test gets a fresh temporary directory and a file holding "twelve bytes". That text is 12
// bytes, which is why sizes below are compared to 12.
class FileStat : public ::testing::Test {
protected:
    TempDir dir;
    std::string file = dir / "file";
    void SetUp() override { write_file(file, "twelve bytes"); }
};

}  // namespace

// Every field of the record is compared against stat(2) of the same file. Inode, blocks, block
// size and the seconds of each time are checked in their narrower record types.
TEST_F(FileStat, RecordHoldsTheUsualStatusAtItsFixedOffsets) {
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    struct stat ref;
    ASSERT_EQ(::stat(file.c_str(), &ref), 0);
    KEST_STAT st{};
    ASSERT_EQ(KLIBCFileStat(file.c_str(), 0, &st), 0);

    EXPECT_EQ(st.st_mode, ref.st_mode);
    EXPECT_EQ(st.st_nlink, ref.st_nlink);
    EXPECT_EQ(st.st_uid, ref.st_uid);
    EXPECT_EQ(st.st_gid, ref.st_gid);
    EXPECT_EQ(int64_t{st.st_size}, 12);
    EXPECT_EQ(uint64_t{st.st_ino}, ref.st_ino);
    // The 32-bit inode field holds the low 32 bits of the full inode number.
    EXPECT_EQ(st.st_ino32, static_cast<uint32_t>(ref.st_ino));
    EXPECT_EQ(uint64_t{st.st_blocks}, static_cast<uint64_t>(ref.st_blocks));
    EXPECT_EQ(st.st_blksize, static_cast<uint32_t>(ref.st_blksize));
    EXPECT_EQ(uint64_t{st.st_dev}, static_cast<uint64_t>(ref.st_dev));
    EXPECT_EQ(st.st_mtime_sec, static_cast<int32_t>(ref.st_mtim.tv_sec));
    EXPECT_EQ(st.st_mtime_nsec, static_cast<uint32_t>(ref.st_mtim.tv_nsec));
    EXPECT_EQ(st.st_atime_sec, static_cast<int32_t>(ref.st_atim.tv_sec));
    EXPECT_EQ(st.st_ctime_sec, static_cast<int32_t>(ref.st_ctim.tv_sec));

    // The same bytes as the 32-bit kernel's record: size at 44, mode at 16.
    unsigned char raw[sizeof st];
    // The record is read as raw bytes so that the layout is checked directly. The byte at offset
    // 44 must hold the size 12, and the 4 bytes at offset 16 the mode.
    std::memcpy(raw, &st, sizeof st);
    EXPECT_EQ(raw[44], 12);
    uint32_t mode;
    std::memcpy(&mode, raw + 16, 4);
    EXPECT_EQ(mode, ref.st_mode);
}

// For a symlink, lstat's size is the length of the target path, so the link's size equals
// file.size().
TEST_F(FileStat, LinksAreFollowedByStatAndNotByLStat) {
    std::string link = dir / "link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    KEST_STAT st{};
    ASSERT_EQ(KLIBCFileStat(link.c_str(), 0, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    KEST_STAT lst{};
    ASSERT_EQ(KLIBCFileLStat(link.c_str(), 0, &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ(int64_t{lst.st_size}, static_cast<int64_t>(file.size()));
}

// The descriptor is closed before the checks so that a failed EXPECT cannot leak it. The record
// already holds its copy.
TEST_F(FileStat, FStatReadsTheOpenFile) {
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    KEST_STAT st{};
    EXPECT_EQ(KLIBCFileFStat(fd, 0, &st), 0);
    ::close(fd);
    EXPECT_EQ(int64_t{st.st_size}, 12);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// The caseless flag is refused as a bad argument by the path calls but as not permitted by the
// fstat call. Missing files and a closed descriptor give the read-failed code.
TEST_F(FileStat, RefusalsAndFailuresSetTheirCodes) {
    KEST_STAT st{};
    const std::string missing = dir / "missing";
    const char *f = file.c_str();
    const char *m = missing.c_str();
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
    };
    const Case cases[] = {
        {"stat caseless", [&] { return KLIBCFileStat(f, KESTST_IS_CASELESS, &st); }, KLIB_ERR_INVALID_ARG},
        {"lstat caseless", [&] { return KLIBCFileLStat(f, KESTST_IS_CASELESS, &st); }, KLIB_ERR_INVALID_ARG},
        {"stat null path", [&] { return KLIBCFileStat(nullptr, 0, &st); }, KLIB_ERR_INVALID_ARG},
        {"lstat null record", [&] { return KLIBCFileLStat(f, 0, nullptr); }, KLIB_ERR_INVALID_ARG},
        {"caseless null path", [&] { return KLIBCFileStatCaseless(nullptr, 0, &st); }, KLIB_ERR_INVALID_ARG},
        {"lcaseless null record", [&] { return KLIBCFileLStatCaseless(f, 0, nullptr); }, KLIB_ERR_INVALID_ARG},
        {"fstat negative fd", [&] { return KLIBCFileFStat(-1, 0, &st); }, KLIB_ERR_INVALID_ARG},
        {"fstat null record", [&] { return KLIBCFileFStat(0, 0, nullptr); }, KLIB_ERR_INVALID_ARG},
        {"fstat caseless", [&] { return KLIBCFileFStat(0, KESTST_IS_CASELESS, &st); }, KLIB_ERR_NOT_PERMITTED},
        {"stat missing", [&] { return KLIBCFileStat(m, 0, &st); }, KLIB_ERR_READ_FAILED},
        {"lstat missing", [&] { return KLIBCFileLStat(m, 0, &st); }, KLIB_ERR_READ_FAILED},
        {"fstat closed fd", [&] { return KLIBCFileFStat(1000, 0, &st); }, KLIB_ERR_READ_FAILED},
        {"caseless missing", [&] { return KLIBCFileStatCaseless(m, 0, &st); }, KLIB_ERR_READ_FAILED},
        {"lcaseless missing", [&] { return KLIBCFileLStatCaseless(m, 0, &st); }, KLIB_ERR_READ_FAILED},
    };
    for (const Case &c : cases) {
        // The error code is cleared first, so the code checked afterwards is the one set by this
        // case's call and not by an earlier one.
        KLIBCErrorSet(0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(KLIBCErrorGet(), c.code) << c.what;
    }
}

TEST_F(FileStat, CreationTimeSetIsReadBackByEveryStatusCall) {
    // The two UTIME_OMIT entries keep access and modification as they are. Only the creation time
    // becomes 1234567890.987654321.
    const struct timespec times[3] = {ts(0, UTIME_OMIT), ts(0, UTIME_OMIT), ts(1234567890, 987654321)};
    ASSERT_EQ(KLIBCFileUTime(file.c_str(), KLIB_UTIME_CRTIME, times), 0);

    KEST_STAT st{};
    ASSERT_EQ(KLIBCFileStat(file.c_str(), 0, &st), 0);
    EXPECT_EQ(crtime(st), std::make_pair(1234567890, 987654321));
    KEST_STAT lst{};
    ASSERT_EQ(KLIBCFileLStat(file.c_str(), 0, &lst), 0);
    EXPECT_EQ(crtime(lst), crtime(st));
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    KEST_STAT fst{};
    EXPECT_EQ(KLIBCFileFStat(fd, 0, &fst), 0);
    ::close(fd);
    EXPECT_EQ(crtime(fst), crtime(st));
    // A set creation time is not touched by the fill-in flag.
    KEST_STAT filled{};
    // KESTST_FILL_CREATE_TIME only replaces a creation time that is unset. This one was set just
    // above, so it must come back unchanged.
    ASSERT_EQ(KLIBCFileStat(file.c_str(), KESTST_FILL_CREATE_TIME, &filled), 0);
    EXPECT_EQ(crtime(filled), crtime(st));
}

TEST_F(FileStat, CreationTimeIsTheBirthTimeUntilOneIsSet) {
    struct statx sx;
    ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &sx), 0);
    KEST_STAT st{};
    ASSERT_EQ(KLIBCFileStat(file.c_str(), 0, &st), 0);
    // stx_mask says whether the file system filled stx_btime. Without STATX_BTIME in the mask,
    // that field is not to be read.
    if (sx.stx_mask & STATX_BTIME) {
        EXPECT_EQ(crtime(st), std::make_pair(static_cast<int32_t>(sx.stx_btime.tv_sec),
                                             static_cast<int32_t>(sx.stx_btime.tv_nsec)));
    } else {
        EXPECT_EQ(crtime(st), std::make_pair(0, 0));
    }
}

// Without the flag an unset creation time stays 0. With it, the creation time becomes the earliest
// of the other three times.
TEST(FileStatNoBirthTime, UnsetCreationTimeIsFilledOnlyWhenAsked) {
    // The proc file system keeps no birth time.
    KEST_STAT st{};
    ASSERT_EQ(KLIBCFileStat("/proc/version", 0, &st), 0);
    EXPECT_EQ(crtime(st), std::make_pair(0, 0));

    KEST_STAT filled{};
    ASSERT_EQ(KLIBCFileStat("/proc/version", KESTST_FILL_CREATE_TIME, &filled), 0);
    // The seconds of the three times are compared here. The nanosecond tie-breaks are covered by
    // FileStatFillRule.
    const int32_t earliest = std::min({filled.st_atime_sec, filled.st_mtime_sec, filled.st_ctime_sec});
    EXPECT_NE(filled.st_crtime_sec, 0);
    EXPECT_EQ(filled.st_crtime_sec, earliest);
}

// Creation time is set to 0, which counts as unset. The access time of 1000000000 is earlier than
// the modification time of 1100000000 and the change time of now, so the fill takes access,
// nanoseconds included.
TEST_F(FileStat, FillInOfACreationTimeSetToZeroTakesTheEarliestTime) {
    // Access time before modification time; the change time is now.
    const struct timespec times[3] = {ts(1000000000, 5), ts(1100000000, 7), ts(0, 0)};
    ASSERT_EQ(KLIBCFileUTime(file.c_str(), KLIB_UTIME_AMTIME | KLIB_UTIME_CRTIME, times), 0);
    KEST_STAT st{};
    ASSERT_EQ(KLIBCFileStat(file.c_str(), KESTST_FILL_CREATE_TIME, &st), 0);
    EXPECT_EQ(crtime(st), std::make_pair(1000000000, 5));

    // An access time at 0 is itself unset: the earlier of change and
    // modification time is taken instead.
    const struct timespec epoch[3] = {ts(0, 0), ts(1100000000, 7), ts(-1, 0)};
    // Here access is 0 and creation is -1, both counted as unset. The earlier of modification
    // (1100000000.7) and change (now) is modification.
    ASSERT_EQ(KLIBCFileUTime(file.c_str(), KLIB_UTIME_AMTIME | KLIB_UTIME_CRTIME, epoch), 0);
    ASSERT_EQ(KLIBCFileStat(file.c_str(), KESTST_FILL_CREATE_TIME, &st), 0);
    EXPECT_EQ(crtime(st), std::make_pair(1100000000, 7));
}

TEST(FileStatFillRule, EveryOrderOfTheThreeTimes) {
    // cr is the creation seconds. a/an, m/mn and c/cn are access, modification and change as
    // seconds and nanoseconds. want/wantN is the creation time expected after the fill.
    struct Case {
        const char *what;
        int32_t cr;
        int32_t a, an, m, mn, c, cn;
        int32_t want, wantN;
    };
    // Only an access time of 0 or -1 is skipped. A modification time of 0 still counts, so with
    // access 40, modification 0 and change 30.6 the result is 0.0. Equal seconds are decided by
    // nanoseconds: 10.9, 10.8 and 10.7 give 10.7.
    const Case cases[] = {
        {"set creation time kept", 50, 10, 0, 20, 0, 30, 0, 50, 0},
        {"access earliest", 0, 10, 1, 20, 0, 30, 0, 10, 1},
        {"modification earliest", 0, 20, 0, 10, 2, 30, 0, 10, 2},
        {"change earliest", -1, 30, 0, 20, 0, 10, 3, 10, 3},
        {"nanoseconds decide", 0, 10, 9, 10, 8, 10, 7, 10, 7},
        {"tie: access over the others", 0, 10, 5, 10, 5, 10, 5, 10, 5},
        {"access unset: change before modification", 0, 0, 0, 20, 0, 15, 1, 15, 1},
        {"access -1: modification before change", 0, -1, 0, 20, 4, 25, 0, 20, 4},
        {"modification unset stays the earlier of the two", 0, 40, 0, 0, 0, 30, 6, 0, 0},
        {"all unset", -1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"negative earliest is a time", 0, -5, 0, 20, 0, 30, 0, -5, 0},
    };
    for (const Case &c : cases) {
        // The record starts zeroed, so only the fields set below take part in the fill.
        KEST_STAT st{};
        st.st_crtime_sec = c.cr;
        st.st_atime_sec = c.a;
        st.st_atime_nsec = static_cast<uint32_t>(c.an);
        st.st_mtime_sec = c.m;
        st.st_mtime_nsec = static_cast<uint32_t>(c.mn);
        st.st_ctime_sec = c.c;
        st.st_ctime_nsec = static_cast<uint32_t>(c.cn);
        kest::core::stat_fill_create_time(&st);
        EXPECT_EQ(crtime(st), std::make_pair(c.want, c.wantN)) << c.what;
    }
}

// The four attribute bytes are read lowest first. 0x21 lands at the bottom and 0x80 at the top,
// giving 0x80000021.
TEST_F(FileStat, AttributeBitsComeFromTheirAttribute) {
    const unsigned char bits[4] = {0x21, 0, 0, 0x80};
    ASSERT_EQ(::setxattr(file.c_str(), kest::platform::standin::kAttrBitsAttr, bits, 4, 0), 0);
    KEST_STAT st{};
    ASSERT_EQ(KLIBCFileStat(file.c_str(), 0, &st), 0);
    EXPECT_EQ(st.st_attr, 0x80000021u);
}

TEST_F(FileStat, UTimeSetsAccessAndModificationTimes) {
    // Only KLIB_UTIME_AMTIME is passed, so entry 2 is not applied.
    const struct timespec times[3] = {ts(1500000000, 11), ts(1600000000, 22), ts(0, 0)};
    ASSERT_EQ(KLIBCFileUTime(file.c_str(), KLIB_UTIME_AMTIME, times), 0);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 11);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 22);

    // No times: now.
    ASSERT_EQ(KLIBCFileUTime(file.c_str(), KLIB_UTIME_AMTIME, nullptr), 0);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1600000000);
}

// With KLIB_UTIME_NOFOLLOW the times land on the link itself and the target keeps its own. Without
// the flag the same call changes the target.
TEST_F(FileStat, UTimeOfALinkItselfWithNoFollow) {
    std::string link = dir / "link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const struct timespec times[3] = {ts(1400000000), ts(1400000000), ts(0)};
    ASSERT_EQ(KLIBCFileUTime(link.c_str(), KLIB_UTIME_AMTIME | KLIB_UTIME_NOFOLLOW, times), 0);
    struct stat lst, st;
    ASSERT_EQ(::lstat(link.c_str(), &lst), 0);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(lst.st_mtim.tv_sec, 1400000000);
    // The target's modification time is still the one from SetUp, which is not 1400000000.
    EXPECT_NE(st.st_mtim.tv_sec, 1400000000);

    ASSERT_EQ(KLIBCFileUTime(link.c_str(), KLIB_UTIME_AMTIME, times), 0);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
}

// A null path is a bad argument. A missing file fails in the system call for either flag. A FIFO
// cannot keep a creation time and is refused as not permitted.
TEST_F(FileStat, UTimeFailures) {
    const struct timespec times[3] = {ts(1400000000), ts(1400000000), ts(1400000000)};
    const std::string missing = dir / "missing";
    std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(KLIBCFileUTime(nullptr, KLIB_UTIME_AMTIME, times), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KLIBCFileUTime(missing.c_str(), KLIB_UTIME_AMTIME | KLIB_UTIME_LOG, times), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_SYSCALL);
    EXPECT_EQ(KLIBCFileUTime(missing.c_str(), KLIB_UTIME_CRTIME, times), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_SYSCALL);
    // The creation time cannot be kept on a FIFO (EPERM).
    EXPECT_EQ(KLIBCFileUTime(fifo.c_str(), KLIB_UTIME_CRTIME | KLIB_UTIME_LOG, times), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_PERMITTED);

    // The creation time needs the times; refused before anything is set.
    struct stat before, after;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // The creation time is taken from the times array, so a null array with CRTIME is refused
    // before access and modification are changed. The unchanged modification time shows that
    // nothing was written.
    EXPECT_EQ(KLIBCFileUTime(file.c_str(), KLIB_UTIME_AMTIME | KLIB_UTIME_CRTIME, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Exist answers 1 only for a regular file, reached directly or through a link. Directories,
// dangling links, missing names and null give 0. CheckDir accepts only an absolute path to a
// directory or to a link to one.
TEST_F(FileStat, ExistAndCheckDir) {
    std::string sub = dir / "sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(file.c_str(), (dir / "to-file").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink(sub.c_str(), (dir / "to-dir").c_str()), 0);

    EXPECT_EQ(KLIBCFileExist(file.c_str()), 1);
    EXPECT_EQ(KLIBCFileExist((dir / "to-file").c_str()), 1);
    EXPECT_EQ(KLIBCFileExist(sub.c_str()), 0);
    EXPECT_EQ(KLIBCFileExist((dir / "dangling").c_str()), 0);
    EXPECT_EQ(KLIBCFileExist((dir / "missing").c_str()), 0);
    EXPECT_EQ(KLIBCFileExist(nullptr), 0);

    EXPECT_EQ(KLIBCFileCheckDir(sub.c_str()), 1);
    EXPECT_EQ(KLIBCFileCheckDir((dir / "to-dir").c_str()), 1);
    // Working from dir makes "sub" a name that resolves relatively. CheckDir must still refuse it
    // as a bad argument.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    for (const char *bad : {"sub", "", "/nonexistent-dir"}) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCFileCheckDir(bad), 0) << bad;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG) << bad;
    }
    // Returning to / leaves the working directory outside dir before TempDir removes it.
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(KLIBCFileCheckDir(file.c_str()), 0);
    EXPECT_EQ(KLIBCFileCheckDir(nullptr), 0);
}

// KLIB_ENUM_DIR lists directories and links to them. KLIB_ENUM_FILE lists regular files and links
// to them. Flags of 0 act like both. The dangling link and the FIFO are in no case's result.
// Without a prefix or suffix flag the pattern may sit anywhere in the name, so a caseless "A"
// matches gamma.d but not linkdir.
TEST(FileEnumDir, KindsPatternsAndErrors) {
    TempDir dir;
    write_file(dir / "alpha.conf", "");
    write_file(dir / "beta.txt", "");
    ASSERT_EQ(::mkdir((dir / "gamma.d").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("alpha.conf", (dir / "link.conf").c_str()), 0);
    ASSERT_EQ(::symlink("gamma.d", (dir / "linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling.conf").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.conf").c_str(), 0600), 0);

    using Items = std::vector<std::string>;
    struct Case {
        const char *pattern;
        int flags;
        Items want;
    };
    const Case cases[] = {
        {nullptr, KLIB_ENUM_DIR, {"gamma.d", "linkdir"}},
        {nullptr, KLIB_ENUM_FILE, {"alpha.conf", "beta.txt", "link.conf"}},
        {nullptr, 0, {"alpha.conf", "beta.txt", "gamma.d", "link.conf", "linkdir"}},
        {nullptr, KLIB_ENUM_DIR | KLIB_ENUM_FILE, {"alpha.conf", "beta.txt", "gamma.d", "link.conf", "linkdir"}},
        {".conf", KLIB_ENUM_FILE | KLIB_FILE_SUFFIX, {"alpha.conf", "link.conf"}},
        {"l", KLIB_FILE_PREFIX, {"link.conf", "linkdir"}},
        {"A", KLIB_FILE_CASELESS | KLIB_ENUM_DIR, {"gamma.d"}},
        {"zzz", 0, {}},
    };
    for (const Case &c : cases) {
        // The list is passed by address so the call may replace it as it grows. The smart pointer
        // gives it up for the call and takes back whatever pointer comes out.
        ListPtr l(KLIBCSzListAlloc(0));
        KLIB_SZ_LIST *raw = l.release();
        int n = KLIBCFileEnumDir(dir.path().c_str(), c.pattern, &raw, c.flags);
        l.reset(raw);
        EXPECT_EQ(n, static_cast<int>(c.want.size())) << (c.pattern ? c.pattern : "(none)") << " " << c.flags;
        EXPECT_EQ(sorted_items(l.get()), c.want) << (c.pattern ? c.pattern : "(none)") << " " << c.flags;
    }

    // Names are added to what the list holds; the count is the list's.
    ListPtr l(KLIBCSzListAlloc(0));
    KLIB_SZ_LIST *raw = l.release();
    KLIBCSzListPush(&raw, "kept");
    // 3 is "kept" plus gamma.d and linkdir. The return value counts everything the list now holds,
    // not only the new names.
    EXPECT_EQ(KLIBCFileEnumDir(dir.path().c_str(), nullptr, &raw, KLIB_ENUM_DIR), 3);
    EXPECT_STREQ(KLIBCSzListGet(raw, 0), "kept");

    EXPECT_EQ(KLIBCFileEnumDir((dir / "missing").c_str(), nullptr, &raw, 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileEnumDir(nullptr, nullptr, &raw, 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KLIBCFileEnumDir(dir.path().c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // A negative flags value is refused as a bad argument.
    EXPECT_EQ(KLIBCFileEnumDir(dir.path().c_str(), nullptr, &raw, -1), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // Whatever raw points to after the failed calls is handed back to the smart pointer to free.
    l.reset(raw);
}

// 300 long names are far more than a list allocated with size 0 holds. The count and the item
// total both show that no name was lost while the list grew.
TEST(FileEnumDir, ManyNamesGrowTheList) {
    TempDir dir;
    for (int i = 0; i < 300; ++i) write_file(dir / ("entry-with-a-long-name-" + std::to_string(i)), "");
    KLIB_SZ_LIST *raw = KLIBCSzListAlloc(0);
    EXPECT_EQ(KLIBCFileEnumDir(dir.path().c_str(), nullptr, &raw, 0), 300);
    ListPtr l(raw);
    EXPECT_EQ(sorted_items(l.get()).size(), 300u);
}

// A missing file is made empty and an existing one keeps its content. A directory, a dangling link
// and a path with a missing folder each fail with the open-failed code. The link's target is not
// created.
TEST(FileTouch, CreatesOnlyWhatIsMissing) {
    TempDir dir;
    const std::string made = dir / "made";
    EXPECT_EQ(KLIBCFileTouch(made.c_str()), 0);
    EXPECT_EQ(read_file(made), "");

    write_file(dir / "kept", "content");
    EXPECT_EQ(KLIBCFileTouch((dir / "kept").c_str()), 0);
    EXPECT_EQ(read_file(dir / "kept"), "content");

    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    // A dangling link is not followed to make its target.
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "dangling").c_str()), 0);
    // Each refusal says why.
    for (const char *name : {"sub", "dangling", "no/such/dir"}) {
        SCOPED_TRACE(name);
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCFileTouch((dir / name).c_str()), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    }
    EXPECT_FALSE(file_exists(dir / "target"));

    EXPECT_EQ(KLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

// A link counts as its file only where nobody else could have put it: in a
// folder others write, a link to a regular file is no file there.
TEST(FileTouch, ALinkInAFolderOthersWriteIsNoFile) {
    TempDir dir;
    write_file(dir / "real", "content");
    ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
    // The mode is set after mkdir because the umask can strip bits from the mode that mkdir is
    // given.
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "open/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    // A link whose folder is not world-writable is accepted as its file.
    EXPECT_EQ(KLIBCFileTouch((dir / "link").c_str()), 0);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCFileTouch((dir / "open/link").c_str()), -1);
    // ELOOP is what opening a final symlink without following it gives. The link in the open
    // folder was refused that way and was not followed, and real's content stays unchanged.
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    EXPECT_EQ(read_file(dir / "real"), "content");
}

TEST(FileTempfileOpen, OpensAUniqueFileForWriting) {
    TempDir dir;
    std::string tmpl = dir / "conf.XXXXXX";
    // The template is copied into a writable buffer because the call writes the chosen name over
    // the XXXXXX in place.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    FILE *fp = KLIBCFileTempfileOpen(buf.data());
    ASSERT_NE(fp, nullptr);
    std::string name = buf.data();
    EXPECT_NE(name, tmpl);
    EXPECT_EQ(name.substr(0, name.size() - 6), tmpl.substr(0, tmpl.size() - 6));
    std::fputs("written", fp);
    std::fclose(fp);
    EXPECT_EQ(read_file(name), "written");
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // The file is made with mode 0600, whatever else the name is.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // In the test's own directory: a name under the host's /tmp is any test's.
    std::string bad_name = dir / "no-placeholder";
    std::vector<char> bad(bad_name.begin(), bad_name.end());
    bad.push_back('\0');
    // A template with no placeholder fails with the open-failed code and creates no file by that
    // name.
    EXPECT_EQ(KLIBCFileTempfileOpen(bad.data()), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    EXPECT_FALSE(file_exists(bad_name));
    EXPECT_EQ(KLIBCFileTempfileOpen(nullptr), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

// A name is the prefix, the pid, a dash and a counter that grows by one with each call in the
// process. With pid 4321 and counter 8, "/tmp/x.4321-8" is 13 characters and needs a 14-byte
// buffer.
TEST(FileTmpName, PidAndAGrowingCounter) {
    char a[64], b[64];
    ASSERT_EQ(KLIBCFileTmpName("/tmp/x.", a, sizeof a), 0);
    ASSERT_EQ(KLIBCFileTmpName("/tmp/x.", b, sizeof b), 0);
    const std::string prefix = "/tmp/x." + std::to_string(::getpid()) + "-";
    ASSERT_EQ(std::string(a).rfind(prefix, 0), 0u) << a;
    ASSERT_EQ(std::string(b).rfind(prefix, 0), 0u) << b;
    const int na = std::stoi(std::string(a).substr(prefix.size()));
    const int nb = std::stoi(std::string(b).substr(prefix.size()));
    EXPECT_EQ(nb, na + 1);

    // Exactly the result and its NUL fit; one byte less does not.
    char c[64];
    const std::string next = prefix + std::to_string(nb + 1);
    // The expected name assumes the counter moved on by one, so next.size() + 1 is exactly the
    // result plus its NUL.
    EXPECT_EQ(KLIBCFileTmpName("/tmp/x.", c, static_cast<int>(next.size()) + 1), 0);
    EXPECT_EQ(std::string(c), next);
    const std::string after = prefix + std::to_string(nb + 2);
    std::memset(c, 'z', sizeof c);
    // A buffer one byte short fails. c[0] still holding 'z' shows that nothing was written into
    // it.
    EXPECT_EQ(KLIBCFileTmpName("/tmp/x.", c, static_cast<int>(after.size())), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(c[0], 'z');
    EXPECT_EQ(KLIBCFileTmpName(nullptr, c, sizeof c), -1);
    EXPECT_EQ(KLIBCFileTmpName("p", nullptr, 10), -1);
}

// Rename, unlink and remove act as the system calls do. Unlink fails on a directory where remove
// succeeds. A null path gives EFAULT and sets the bad-argument code.
TEST(FileRemoveRenameUnlink, PassTheCallsThrough) {
    TempDir dir;
    write_file(dir / "a", "A");
    EXPECT_EQ(KLIBCFileRename((dir / "a").c_str(), (dir / "b").c_str()), 0);
    EXPECT_FALSE(file_exists(dir / "a"));
    EXPECT_EQ(read_file(dir / "b"), "A");
    EXPECT_EQ(KLIBCFileUnlink((dir / "b").c_str()), 0);
    EXPECT_FALSE(file_exists(dir / "b"));
    // errno is cleared first, so the ENOENT checked next comes from this unlink.
    errno = 0;
    EXPECT_EQ(KLIBCFileUnlink((dir / "b").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
    EXPECT_EQ(KLIBCFileUnlink((dir / "d").c_str()), -1);
    EXPECT_EQ(KLIBCFileRemove((dir / "d").c_str()), 0);
    EXPECT_FALSE(file_exists(dir / "d"));
    EXPECT_EQ(KLIBCFileRename((dir / "gone").c_str(), (dir / "x").c_str()), -1);
    // A null path, either of a rename's: EFAULT, as from the calls themselves.
    const std::string x = dir / "x";
    const std::function<int()> nulls[] = {
        [] { return KLIBCFileRemove(nullptr); },
        [] { return KLIBCFileUnlink(nullptr); },
        [&x] { return KLIBCFileRename(nullptr, x.c_str()); },
        [&x] { return KLIBCFileRename(x.c_str(), nullptr); },
    };
    write_file(x, "X");
    for (const auto &call : nulls) {
        // Both errno and the library code are cleared, so each null-path call must set them
        // itself.
        errno = 0;
        KLIBCErrorSet(0);
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
    // x still holding "X" shows that neither refused rename moved or replaced it.
    EXPECT_EQ(read_file(x), "X");
}
