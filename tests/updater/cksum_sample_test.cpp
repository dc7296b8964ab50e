// Sampling of one file and the match of the reference words.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "cksum_fixture.hpp"
#include "testsupport.hpp"
#include "updt.h"

using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

// One call's return code together with the three values the sampler wrote back. The cases below
// pass the file size plus the wanted offset in the offset field, for example 10 + 2 for offset 2
// in a 10-byte file.
struct Sampled {
    int rc;
    int64_t offset, sample, size;
};

Sampled sample_of(const std::string &path, int64_t field) {
    // The offset slot carries the input field in. Sample and size start at -1, so a call that
    // never writes them shows up in the checks.
    Sampled s{0, field, -1, -1};
    s.rc = KESTCksumSampleGet(path.c_str(), &s.offset, &s.sample, &s.size);
    return s;
}

// Each byte is read as unsigned char, so bytes from 0x80 up count as 128 to 255 rather than as
// negatives. For example, "GHIJ" sums to 71+72+73+74 = 290.
int sum(const std::string &s) {
    int t = 0;
    for (unsigned char c : s) t += c;
    return t;
}

}  // namespace

TEST(CksumFixture, CrcIsThePosixOne) {
    // Values the POSIX cksum prints for these inputs.
    EXPECT_EQ(kest::updt::testing::posix_cksum(""), 4294967295u);
    EXPECT_EQ(kest::updt::testing::posix_cksum("123456789"), 930766865u);
}

// One rule of the offset choice. The field is the file size plus the requested offset. When
// want_rc is not zero, only the return code is checked.
struct OffsetCase {
    const char *what;
    std::string content;
    int64_t field;
    int64_t want_offset;  // -1: expect a failure code instead
    int want_rc;
};

class CksumSampleOffsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(CksumSampleOffsets, PicksTheOffsetAndSumsTheBytesThere) {
    const OffsetCase &c = GetParam();
    TempDir dir;
    write_file(dir / "f", c.content);
    Sampled s = sample_of(dir / "f", c.field);
    ASSERT_EQ(s.rc, c.want_rc) << c.what;
    // A failing call promises nothing about its outputs, so they are left unchecked.
    if (c.want_rc != 0) return;
    EXPECT_EQ(s.size, static_cast<int64_t>(c.content.size())) << c.what;
    EXPECT_EQ(s.offset, c.want_offset) << c.what;
    // substr takes at most four bytes. For the three-byte file this gives all of "xyz", so the
    // expected sample there is the sum of just three bytes.
    std::string bytes = c.content.substr(static_cast<std::size_t>(c.want_offset), 4);
    EXPECT_EQ(s.sample, sum(bytes)) << c.what;
}

// Traced from the cases: an offset that leaves four bytes stays, as 6 in 10 bytes does. One that
// leaves fewer moves back by four, so 8 becomes 4 and 7 becomes 3. If that would go negative it
// becomes size - 4, so 3 in "ABCDE" becomes 1. A three-byte file samples from 0 for offsets up to
// 4. Offset 5 in "xyz" only drops to 1, and offset 20 in ten bytes stays past the end, so those
// reads come up short.
INSTANTIATE_TEST_SUITE_P(
    Rules, CksumSampleOffsets,
    ::testing::Values(
        OffsetCase{"inside", "ABCDEFGHIJ", 10 + 2, 2, 0},
        OffsetCase{"last four bytes", "ABCDEFGHIJ", 10 + 6, 6, 0},
        OffsetCase{"past the end moves back by four", "ABCDEFGHIJ", 10 + 8, 4, 0},
        OffsetCase{"one byte short moves back by four", "ABCDEFGHIJ", 10 + 7, 3, 0},
        OffsetCase{"small offset near the end goes to size - 4", "ABCDE", 5 + 3, 1, 0},
        OffsetCase{"three-byte file, offset 0", "xyz", 3 + 0, 0, 0},
        OffsetCase{"three-byte file, offset 3", "xyz", 3 + 3, 0, 0},
        OffsetCase{"three-byte file, offset 4", "xyz", 3 + 4, 0, 0},
        OffsetCase{"field below the size", "ABCDEFGHIJ", 9, -1, KEST_CKSUM_ERR_OFFSET},
        OffsetCase{"far past the end reads nothing", "ABCDEFGHIJ", 10 + 20, -1, KLIB_ERR_READ_FAILED},
        OffsetCase{"three-byte file, offset 5 is short", "xyz", 3 + 5, -1, KLIB_ERR_READ_FAILED}),
    [](const auto &info) {
        // Only letters and digits are kept, which gives names gtest accepts. For example,
        // "three-byte file, offset 3" becomes "threebytefileoffset3", and every case stays
        // distinct.
        std::string n;
        for (const char *p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
        return n;
    });

// A negative field lets the sampler choose the offset. The file is all 'a', so every pick must sum
// to 4 * 97 = 388. Twenty runs check that each offset leaves four bytes: 0 to 4092.
TEST(CksumSample, NegativeFieldSamplesSomewhereInTheFile) {
    TempDir dir;
    write_file(dir / "same", std::string(4096, 'a'));
    for (int i = 0; i < 20; ++i) {
        Sampled s = sample_of(dir / "same", -1);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.sample, 4 * 'a');
        EXPECT_GE(s.offset, 0);
        EXPECT_LE(s.offset, 4096 - 4);
    }
}

TEST(CksumSample, SpecialFilesHaveFixedValues) {
    TempDir dir;
    write_file(dir / "empty", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The target need not exist. Its 12 characters are the link's size, which the field must start
    // from.
    ASSERT_EQ(::symlink("target-of-11", (dir / "link").c_str()), 0);

    // For an empty file the field 12345 has no effect on the result.
    Sampled e = sample_of(dir / "empty", 12345);
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.size, 0);
    EXPECT_EQ(e.offset, 0);
    EXPECT_EQ(e.sample, KEST_CKSUM_EMPTY_SAMPLE);

    Sampled f = sample_of(dir / "fifo", 0);
    EXPECT_EQ(f.rc, 0);
    EXPECT_EQ(f.size, 0);
    EXPECT_EQ(f.offset, KEST_CKSUM_FIFO_OFFSET);
    EXPECT_EQ(f.sample, KEST_CKSUM_FIFO_SAMPLE);

    // A link is never opened: its sample is its offset.
    Sampled l = sample_of(dir / "link", 12 + 7);
    EXPECT_EQ(l.rc, 0);
    EXPECT_EQ(l.size, 12);
    EXPECT_EQ(l.offset, 7);
    EXPECT_EQ(l.sample, 7);
    // Field 11 is below the link's size of 12, so no offset can be taken from it.
    EXPECT_EQ(sample_of(dir / "link", 11).rc, KEST_CKSUM_ERR_OFFSET);
}

TEST(CksumSample, MissingAndUnopenableFiles) {
    TempDir dir;
    // A missing path fails at the stat step, before any open is tried.
    EXPECT_EQ(sample_of(dir / "missing", 4).rc, KLIB_ERR_STAT_FAILED);

    // A socket can be examined but not opened.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::string path = dir / "sock";
    // sun_path must also hold the terminating NUL. addr is zero-filled, so copying the path
    // without its NUL still leaves it terminated.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    // bind creates the socket inode at the path, which the sampler can stat but not open.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(sample_of(path, 0).rc, KLIB_ERR_OPEN_FAILED);
    ::close(fd);
}

// The first two whitespace-separated words of the reference file must equal the two arguments
// exactly. A shorter prefix ("93076686"), a longer word ("90") or a leading zero ("09") all fail.
TEST(CksumTmpMatch, ComparesTheFirstTwoWordsAsWholeStrings) {
    TempDir dir;
    std::string ref = dir / "ref";
    write_file(ref, "930766865 9 /boot/zImage\nsecond line\n");
    EXPECT_EQ(KESTCksumTmpMatch(ref.c_str(), "930766865", "9"), 0);
    EXPECT_EQ(KESTCksumTmpMatch(ref.c_str(), "93076686", "9"), KEST_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(KESTCksumTmpMatch(ref.c_str(), "930766865", "90"), KEST_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(KESTCksumTmpMatch(ref.c_str(), "930766865", "09"), KEST_CKSUM_ERR_MISMATCH);

    write_file(ref, "0 12\n");
    EXPECT_EQ(KESTCksumTmpMatch(ref.c_str(), "0", "12"), 0);
    write_file(ref, "\n0 12\n");
    // A blank first line fails even though the next line matches, so only the first line is read.
    EXPECT_EQ(KESTCksumTmpMatch(ref.c_str(), "0", "12"), KEST_CKSUM_ERR_MISMATCH);
    write_file(ref, "");
    // An empty file and a one-word line both lack a second word to compare.
    EXPECT_EQ(KESTCksumTmpMatch(ref.c_str(), "0", "0"), KEST_CKSUM_ERR_MISMATCH);
    write_file(ref, "0\n");
    EXPECT_EQ(KESTCksumTmpMatch(ref.c_str(), "0", "0"), KEST_CKSUM_ERR_MISMATCH);
    // A reference that cannot be opened gives its own code, not a mismatch.
    EXPECT_EQ(KESTCksumTmpMatch((dir / "missing").c_str(), "0", "0"), KLIB_ERR_OPEN_FAILED);
}
