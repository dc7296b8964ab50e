// Companion names: the shortening of long names, buffer boundaries, hidden
// names, the AppleDouble check and FAT-safe names.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "kestcore.h"
#include "kestea.h"
#include "testsupport.hpp"

using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

// Builds the mode-1 companion path for p; a failure yields "<error>", so comparisons fail readably
// instead of reading an unset buffer.
std::string path1(const std::string &p, const char *stream = "KestResource") {
    char out[4096];
    if (KESTEAPath(1, p.c_str(), stream, out, sizeof out) != 0) return "<error>";
    return out;
}

// The name part of a mode-1 companion, without "@stream".
std::string short_name(const std::string &name) {
    const std::string c = path1("/v/" + name);
    // Skips the 10 characters of "/v/@eaDir/" and stops at the last '@'. For
    // "/v/@eaDir/abc@KestResource" that '@' is at index 13, so the length is 3 and the result is
    // "abc".
    return c.substr(std::string("/v/@eaDir/").size(), c.rfind('@') - std::string("/v/@eaDir/").size());
}

TEST(EaPaths, CompanionForms) {
    char out[4096];
    struct Case {
        int mode;
        const char *path, *want;
    } cases[] = {
        {1, "/volume1/s/file.txt", "/volume1/s/@eaDir/file.txt@KestEAStream"},
        {0, "/volume1/s/file.txt", "/volume1/s/@eaDir/file.txt/KestEAStream"},
        {0, "/volume1/s/dir/", "/volume1/s/@eaDir/dir/KestEAStream"},
        {1, "bare", "@eaDir/bare@KestEAStream"},
    };
    // Mode 1 puts name@stream in the parent's @eaDir, and mode 0 puts a stream file in a folder
    // named after the entry. A trailing slash is dropped, and a bare name gets a relative @eaDir.
    for (const Case &c : cases) {
        ASSERT_EQ(KESTEAPath(c.mode, c.path, "KestEAStream", out, sizeof out), 0) << c.path;
        EXPECT_STREQ(out, c.want);
    }
    ASSERT_EQ(KESTEADirPath(0, "/volume1/s/dir/", out, sizeof out), 0);
    EXPECT_STREQ(out, "/volume1/s/@eaDir/dir");
    ASSERT_EQ(KESTEADirPath(1, "/volume1/s/f", out, sizeof out), 0);
    EXPECT_STREQ(out, "/volume1/s/@eaDir");
    ASSERT_EQ(KESTEAADPath("/volume1/s/f", out, sizeof out), 0);
    EXPECT_STREQ(out, "/volume1/s/._f");
    ASSERT_EQ(KESTEAADPath("f", out, sizeof out), 0);
    EXPECT_STREQ(out, "._f");
    // With the "._" prefix, a 254-character name becomes 256 characters, and the call refuses it.
    EXPECT_EQ(KESTEAADPath(("/v/" + std::string(254, 'a')).c_str(), out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_EA_PATH);
}

TEST(EaPaths, LongNamesAreShortenedTo242) {
    const std::string n242(242, 'a');
    EXPECT_EQ(short_name(n242), n242);
    // 243 'a': bytes 241 and 242 sum to 194, 194 % 60 = 14 -> 'e'.
    EXPECT_EQ(short_name(std::string(243, 'a')), std::string(241, 'a') + "e");
    // A 300-character name with a five-character extension keeps it.
    const std::string ext = std::string(295, 'b') + ".docx";
    // 242 characters means 236 'b's, one more character at index 236, and then ".docx" in the last
    // five.
    const std::string s = short_name(ext);
    EXPECT_EQ(s.size(), 242u);
    EXPECT_EQ(s.substr(237), ".docx");
    EXPECT_EQ(s.substr(0, 236), std::string(236, 'b'));
    // A point seven from the end is no extension.
    const std::string far = std::string(293, 'c') + ".abcdef";
    // Seven characters after the point count as no extension, so the first 241 characters are kept
    // as they were.
    const std::string f = short_name(far);
    EXPECT_EQ(f.size(), 242u);
    EXPECT_EQ(f.substr(0, 241), far.substr(0, 241));
    // Bytes of 0x80 and above sum below zero and still pick a table entry.
    const std::string high = std::string(241, 'd') + std::string(10, '\xE9');
    const std::string h = short_name(high);
    EXPECT_EQ(h.size(), 242u);
    // The candidate set has 60 characters, matching the % 60 of the worked example above.
    EXPECT_NE(std::string("1234567890abcdefghijklmnopqrstuvwxyz-_=+';[]{}~`.!@#$%^&*() ").find(h.back()),
              std::string::npos);
}

TEST(EaPaths, ResultsMustFitWithTheirNul) {
    // "/a/b" + "S" + 8 = 13 characters: 14 bytes with the NUL.
    char out[64];
    EXPECT_EQ(KESTEAPath(1, "/a/b", "S", out, 14), 0);
    EXPECT_STREQ(out, "/a/@eaDir/b@S");
    errno = 0;
    // Thirteen bytes leave no room for the NUL, so the call fails with ENAMETOOLONG.
    EXPECT_EQ(KESTEAPath(1, "/a/b", "S", out, 13), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_EA_PATH);
    // "/a/b" + 7 = 11 characters.
    EXPECT_EQ(KESTEADirPath(0, "/a/b", out, 12), 0);
    EXPECT_STREQ(out, "/a/@eaDir/b");
    EXPECT_EQ(KESTEADirPath(0, "/a/b", out, 11), -1);
    errno = 0;
    // An empty path sets errno to ENOENT but records KLIB_ERR_INVALID_ARG.
    EXPECT_EQ(KESTEADirPath(0, "", out, 64), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KESTEAPath(1, nullptr, "S", out, 64), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    const std::string huge(4090, 'x');
    std::string big(8192, '\0');
    // "@eaDir/" plus 4090 plus "@S" is 4099 characters, well inside the 8192-byte buffer. The
    // failure therefore comes from a length bound other than the buffer size.
    EXPECT_EQ(KESTEAPath(1, huge.c_str(), "S", big.data(), 8192), -1);
}

TEST(EaPaths, HiddenNames) {
    struct Case {
        const char *name;
        int dir, name_result;
    } cases[] = {
        {"/volume1/s/@eaDir", 1, 0},   {"@eaDir", 1, 1},      {"/v/@eaDirX", 0, 0},
        {"/v/.KestravaWorkingDirectory", 1, 0}, {"@tmp", 1, 1}, {"eaDir", 0, 0},
        {"/v/x", 0, 0},
    };
    // KESTEAIsHiddenDir checks the last component of a full path, while KESTEAIsHiddenName gives 1
    // only for the bare names. "@eaDirX" and "eaDir" show that matching is exact.
    for (const Case &c : cases) {
        EXPECT_EQ(KESTEAIsHiddenDir(c.name), c.dir) << c.name;
        EXPECT_EQ(KESTEAIsHiddenName(c.name), c.name_result) << c.name;
    }
    EXPECT_EQ(KESTEAIsHiddenDir("/v/"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BAD_DEVICE_NAME);
    KLIB_SZ_LIST *list = nullptr;
    ASSERT_EQ(KESTEAHiddenDirListGet(&list), 0);
    // Only the first and last of the three entries are checked.
    ASSERT_EQ(list->nItem, 3);
    EXPECT_STREQ(KLIBCSzListGet(list, 0), "@eaDir");
    EXPECT_STREQ(KLIBCSzListGet(list, 2), ".KestravaWorkingDirectory");
    KLIBCSzListFree(list);
    EXPECT_EQ(KESTEAHiddenDirListGet(nullptr), -1);
}

TEST(EaPaths, AppleDoubleCheck) {
    TempDir d;
    const std::string magic("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
    write_file(d / "data", "x");
    write_file(d / "._data", magic);
    write_file(d / "._orphan", magic);
    write_file(d / "._bad", "\x00\x05\x16\x08");
    write_file(d / "bad", "x");
    write_file(d / "._", magic);
    // The codes are: 0 for a good header beside its data file, -2 for a name without "._", -3 for
    // a wrong header or a missing file, -4 for a good header with no data file (even "._" with an
    // empty rest), and -1 for null.
    EXPECT_EQ(KESTEACheckADFile((d / "._data").c_str()), 0);
    EXPECT_EQ(KESTEACheckADFile((d / "data").c_str()), -2);
    EXPECT_EQ(KESTEACheckADFile((d / "._bad").c_str()), -3);
    EXPECT_EQ(KESTEACheckADFile((d / "._missing").c_str()), -3);
    EXPECT_EQ(KESTEACheckADFile((d / "._orphan").c_str()), -4);
    EXPECT_EQ(KESTEACheckADFile((d / "._").c_str()), -4);
    EXPECT_EQ(KESTEACheckADFile(nullptr), -1);
}

TEST(EaPaths, FatReservedCharacters) {
    char out[64];
    ASSERT_EQ(KESTCopyStrReplaceFatReservedChar("/volumeUSB1/a:b/a:b?.txt", out, sizeof out), 0);
    // Reserved characters are replaced only in the last component: the folder "a:b" keeps its
    // colon, while ':' and '?' in the name become '-'.
    EXPECT_STREQ(out, "/volumeUSB1/a:b/a-b-.txt");
    ASSERT_EQ(KESTCopyStrReplaceFatReservedChar("/x/q\"<>|*\\", out, sizeof out), 0);
    EXPECT_STREQ(out, "/x/q------");
    for (const char *bad : {"/", "relative/x"}) {
        EXPECT_EQ(KESTCopyStrReplaceFatReservedChar(bad, out, sizeof out), -1) << bad;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
    // "/x/abc" needs 7 bytes with its NUL, so a 6-byte buffer fails.
    EXPECT_EQ(KESTCopyStrReplaceFatReservedChar("/x/abc", out, 6), -1);
}

}  // namespace
