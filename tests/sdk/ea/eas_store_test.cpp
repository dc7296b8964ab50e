// The attribute stream store on real files: the bytes it writes, its write
// rules, its locks, and streams written by someone else.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ea/ea_internal.h"
#include "kestcore.h"
#include "kestea.h"
#include "testsupport.hpp"

using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

// Reads the big-endian 32-bit field at byte at of the bytes read back from disk, so each check
// below is made against the file and not against the handle's table.
std::uint32_t be32(const std::string &s, std::size_t at) {
    return kest::sdk::ea::get_be32(reinterpret_cast<const unsigned char *>(s.data() + at));
}

// Each test owns one file in a temporary directory and at most one handle. TearDown closes
// whatever handle and descriptor are left, so a test that closes its handle early must also set
// eas to nullptr.
class StreamStore : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "stream";
    int fd = -1;
    KEST_EAS *eas = nullptr;

    void SetUp() override { KLIBCErrorSetFileLine(0, nullptr, 0); }
    void TearDown() override {
        if (eas) KESTEASClose(eas);
        if (fd >= 0) ::close(fd);
    }
    // The descriptor is opened once and kept across reopen, so the file and its locks carry over.
    // A failed open prints the library's error code in hex.
    void open(int lock = KEST_EAS_LOCK_WRITE) {
        if (fd < 0) fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        eas = KESTEASOpen(fd, lock);
        ASSERT_NE(eas, nullptr) << std::hex << KLIBCErrorGet();
    }
    // Closing and opening again with the write lock makes the next reads parse the stream from the
    // file instead of reusing the entries held in memory.
    void reopen() {
        KESTEASClose(eas);
        eas = nullptr;
        open();
    }
    int put(const char *name, const std::string &v, std::uint32_t pos = 0, int flags = 0) {
        return KESTEASWrite(eas, name, v.data(), static_cast<std::uint32_t>(v.size()), pos, flags);
    }
    // Takes the value from the file's bytes at the entry's offset and length, so it checks what
    // was written and not only what the handle holds.
    std::string value(const char *name) {
        const int i = KESTEASSearch(eas, name);
        if (i < 0) return "<absent>";
        const std::string s = read_file(path);
        return s.substr(eas->entries[i].offset, eas->entries[i].length);
    }
};

TEST_F(StreamStore, OneAttributeGivesTheGoldenStream) {
    open();
    ASSERT_EQ(put("abcdef", "xyz"), 0);
    const std::string s = read_file(path);
    // Worked size: the header and table start end at 120. The one entry takes 4+4+2+1 bytes plus
    // the 7 bytes of "abcdef" and its NUL, 18 bytes padded to 20. The value therefore starts at
    // 140, and its 3 bytes end the file at 143.
    ASSERT_EQ(s.size(), 143u);
    EXPECT_EQ(be32(s, 0), 0x00051607u);
    EXPECT_EQ(be32(s, 4), 0x00020000u);
    EXPECT_EQ(s.substr(8, 16), "Mac OS X        ");
    EXPECT_EQ(s[24], 0);
    EXPECT_EQ(s[25], 2);
    EXPECT_EQ(be32(s, 26), 9u);
    EXPECT_EQ(be32(s, 30), 50u);
    EXPECT_EQ(be32(s, 34), 93u);
    EXPECT_EQ(be32(s, 38), 2u);
    EXPECT_EQ(be32(s, 42), 143u);
    EXPECT_EQ(be32(s, 46), 0u);
    EXPECT_EQ(s.substr(84, 4), "ATTR");
    EXPECT_EQ(be32(s, 92), 143u);
    EXPECT_EQ(be32(s, 96), 140u);
    EXPECT_EQ(be32(s, 100), 3u);
    EXPECT_EQ(s[119], 1);
    // The entry: offset, length, flags, name length, name and padding to 20.
    EXPECT_EQ(be32(s, 120), 140u);
    EXPECT_EQ(be32(s, 124), 3u);
    // Name length 7 counts the terminating NUL, and the three zeros after it pad the entry to 20
    // bytes.
    EXPECT_EQ(s.substr(128, 12), std::string("\0\0\7abcdef\0\0\0", 12));
    EXPECT_EQ(s.substr(140), "xyz");
}

TEST_F(StreamStore, ASecondAttributeMovesTheValueArea) {
    open();
    ASSERT_EQ(put("abcdef", "xyz"), 0);
    ASSERT_EQ(put("ninechars", "12"), 0);
    const std::string s = read_file(path);
    // The second entry is 11 bytes plus "ninechars" and its NUL, 21 bytes padded to 24. The table
    // grows from 140 to 164, both values move to start at 164, and the second follows the first at
    // 164+3=167.
    EXPECT_EQ(be32(s, 96), 164u);
    EXPECT_EQ(be32(s, 120), 164u);
    EXPECT_EQ(be32(s, 140), 167u);
    EXPECT_EQ(s.substr(164), "xyz12");
    reopen();
    EXPECT_EQ(value("abcdef"), "xyz");
    EXPECT_EQ(value("ninechars"), "12");
}

TEST_F(StreamStore, PositionsPadAndValuesNeverShrink) {
    open();
    ASSERT_EQ(put("at2", "abc", 2), 0);
    // Writing at position 2 of a new attribute fills the two bytes before it with zeros.
    EXPECT_EQ(value("at2"), std::string("\0\0abc", 5));
    ASSERT_EQ(put("ten", "0123456789"), 0);
    // An overwrite shorter than the old value replaces only its first four bytes and keeps the
    // rest.
    ASSERT_EQ(put("ten", "ABCD", 0, KEST_EAS_WRITE_OVERWRITE), 0);
    EXPECT_EQ(value("ten"), "ABCD456789");
    // Rewriting the first value puts it last; the other keeps its bytes.
    ASSERT_EQ(put("at2", "Z", 6, KEST_EAS_WRITE_OVERWRITE), 0);
    // The gap between byte 5 and position 6 is zero-filled, so the value grows from 5 to 7 bytes.
    EXPECT_EQ(value("at2"), std::string("\0\0abc\0Z", 7));
    EXPECT_EQ(value("ten"), "ABCD456789");
    EXPECT_EQ(eas->header.attrCount, 2);
    EXPECT_STREQ(eas->entries[1].name, "at2");
    reopen();
    EXPECT_EQ(value("at2"), std::string("\0\0abc\0Z", 7));
    EXPECT_EQ(value("ten"), "ABCD456789");
}

TEST_F(StreamStore, RefusedWritesLeaveTheFileByteIdentical) {
    open();
    ASSERT_EQ(put("name", "value"), 0);
    const std::string before = read_file(path);
    errno = 0;
    EXPECT_EQ(put("name", "other"), -1);
    EXPECT_EQ(errno, EEXIST);
    // An empty value returns 0 yet, as the comparison below shows, changes no byte.
    EXPECT_EQ(put("name", ""), 0);
    errno = 0;
    EXPECT_EQ(put("absent", "x", 0, KEST_EAS_WRITE_EXISTING | KEST_EAS_WRITE_OVERWRITE), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read_file(path), before);
    const std::string longName(255, 'n');
    // A 255-byte name is refused before anything is written.
    EXPECT_EQ(put(longName.c_str(), "x"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // Offsets are 32 bits: a size that would pass them is refused up front.
    EXPECT_EQ(KESTEASWrite(eas, "huge", "x", 1, 0xFFFFFFF0u, 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(read_file(path), before);
}

TEST_F(StreamStore, LocksDecideWhoWrites) {
    open(KEST_EAS_LOCK_READ);
    // A handle opened with the read lock may not write.
    EXPECT_EQ(put("name", "v"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_ACCESS_DENIED);
    KESTEASClose(eas);
    eas = nullptr;
    // Another process holding the write lock: refused at once, not waited for.
    int go[2], done[2];
    // The go pipe carries the child's open result back to the parent. The done pipe keeps the
    // child, and so its write lock, alive until the parent has tried both opens.
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child uses the inherited descriptor, but the lock it takes belongs to the child
        // process, so the parent's opens conflict with it.
        KEST_EAS *mine = KESTEASOpen(fd, KEST_EAS_LOCK_WRITE);
        char c = mine ? 'y' : 'n';
        (void)!::write(go[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(go[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(KESTEASOpen(fd, KEST_EAS_LOCK_WRITE), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_LOCK_FAILED);
    // A read-lock open is refused as well while another process holds the write lock.
    EXPECT_EQ(KESTEASOpen(fd, KEST_EAS_LOCK_READ), nullptr);
    (void)!::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int p : {go[0], go[1], done[0], done[1]}) ::close(p);
    // Once the child has exited its lock is gone, and a write open succeeds again.
    open();
}

TEST_F(StreamStore, RemovingAnEntryClosesUpTheArea) {
    open();
    ASSERT_EQ(put("first", "111"), 0);
    ASSERT_EQ(put("second", "2222"), 0);
    ASSERT_EQ(put("third", "33"), 0);
    std::string buf(eas->header.dataLength, '\0');
    // With last argument 1 the entry at index 1, "second", is removed and the value area is
    // compacted into buf, where "111" and "33" close up to 5 bytes.
    ASSERT_EQ(KESTEASUpdateEntry(eas, 1, buf.data(), static_cast<std::uint32_t>(buf.size()), 1), 0);
    EXPECT_EQ(eas->header.attrCount, 2);
    EXPECT_EQ(eas->header.dataLength, 5u);
    EXPECT_EQ(buf.substr(0, 5), "11133");
    EXPECT_EQ(eas->header.dataStart, eas->entries[0].offset);
    // Third's value now follows first's 3 bytes directly, with no gap left by the removed 4.
    EXPECT_EQ(eas->entries[1].offset, eas->entries[0].offset + 3);
    // A buffer too small for the area is refused before anything moves.
    EXPECT_EQ(KESTEASUpdateEntry(eas, 0, buf.data(), 1, 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
    // The removed name is no longer found, and the failed search sets the not-found code.
    EXPECT_EQ(KESTEASSearch(eas, "second"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);
}

TEST_F(StreamStore, AnEmptyCountReadsAsAnEmptyStream) {
    open();
    ASSERT_EQ(put("a", "1"), 0);
    std::string s = read_file(path);
    // Zeroes the two bytes ending at 119, the entry count that read 1 in the golden stream, and
    // leaves the entry bytes in place.
    s[118] = s[119] = 0;
    write_file(path, s);
    reopen();
    EXPECT_EQ(eas->header.attrCount, 0);
    EXPECT_EQ(eas->header.dataStart, 136u);
    // A stream whose count reads zero still accepts a new attribute, which reads back after
    // reopening.
    ASSERT_EQ(put("b", "2"), 0);
    reopen();
    EXPECT_EQ(value("b"), "2");
}

// Hostile streams: each damage is refused as a format error (or a short
// read), never read out of bounds.
TEST_F(StreamStore, DamagedStreamsAreRefused) {
    open();
    ASSERT_EQ(put("abcdef", "xyz"), 0);
    ASSERT_EQ(put("ninechars", "12"), 0);
    KESTEASClose(eas);
    eas = nullptr;
    // good is the two-attribute stream traced above: data start 164 at byte 96, area length 5 at
    // byte 100, and entries at 120 and 140.
    const std::string good = read_file(path);
    // Returns a changed copy, so every case starts from the intact stream.
    auto be = [](std::string s, std::size_t at, std::uint32_t v) {
        kest::sdk::ea::put_be32(reinterpret_cast<unsigned char *>(s.data() + at), v);
        return s;
    };
    struct Case {
        const char *what;
        std::string bytes;
        int code;
    } cases[] = {
        {"shorter than a header", good.substr(0, 100), KLIB_ERR_READ_FAILED},
        {"data start inside the header", be(good, 96, 100), KLIB_ERR_BAD_LINE_FORMAT},
        {"value area past the end", be(good, 100, 1000), KLIB_ERR_BAD_LINE_FORMAT},
        {"data start past the end", be(good, 96, 0xFFFFFFF0u), KLIB_ERR_BAD_LINE_FORMAT},
        {"more entries than the table holds", [&] { std::string s = good; s[119] = 9; return s; }(),
         KLIB_ERR_BAD_LINE_FORMAT},
        {"name length 0", [&] { std::string s = good; s[130] = 0; return s; }(), KLIB_ERR_BAD_LINE_FORMAT},
        {"name without its NUL", [&] { std::string s = good; s.replace(131, 7, "abcdefg"); return s; }(),
         KLIB_ERR_BAD_LINE_FORMAT},
        {"name running past the table", [&] { std::string s = good; s[150] = char(250); return s; }(),
         KLIB_ERR_BAD_LINE_FORMAT},
        {"value before the data", be(good, 120, 130), KLIB_ERR_BAD_LINE_FORMAT},
        {"value past the area", be(good, 124, 6), KLIB_ERR_BAD_LINE_FORMAT},
        {"values overlapping", be(good, 140, 165), KLIB_ERR_BAD_LINE_FORMAT},
        {"values out of order and overlapping", be(be(good, 120, 166), 140, 165), KLIB_ERR_BAD_LINE_FORMAT},
        {"value length wrapping", be(be(good, 120, 167), 124, 0xFFFFFFFFu), KLIB_ERR_BAD_LINE_FORMAT},
    };
    // The lambda cases edit single bytes: 130 is the first entry's name length, 131 to 137 its
    // name and NUL, and 150 the second entry's name length.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the whole file through the same descriptor before the open is tried.
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
        // Clears the error code, so a code left by the previous case cannot satisfy the check.
        KLIBCErrorSetFileLine(0, nullptr, 0);
        KEST_EAS *bad = KESTEASOpen(fd, KEST_EAS_LOCK_READ);
        EXPECT_EQ(bad, nullptr);
        EXPECT_EQ(KLIBCErrorGet(), c.code);
        if (bad) KESTEASClose(bad);
    }
}

TEST_F(StreamStore, ArgumentsAndSlots) {
    EXPECT_EQ(KESTEASOpen(-1, KEST_EAS_LOCK_READ), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // Null handles are refused with -1.
    EXPECT_EQ(KESTEASClose(nullptr), -1);
    EXPECT_EQ(KESTEASFlush(nullptr), -1);
    open();
    const int before = eas->capacity;
    ASSERT_EQ(KESTEASAllocEntry(eas, 0), 0);
    // AllocEntry with 0 adds 5 slots and with 3 adds 3 more. The newest slot starts with no name.
    EXPECT_EQ(eas->capacity, before + 5);
    ASSERT_EQ(KESTEASAllocEntry(eas, 3), 0);
    EXPECT_EQ(eas->capacity, before + 8);
    EXPECT_EQ(eas->entries[before + 7].name, nullptr);
    // Many attributes: the table grows and every value reads back.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(put(("n" + std::to_string(i)).c_str(), std::to_string(i * 7)), 0);
    reopen();
    for (int i = 0; i < 40; ++i) EXPECT_EQ(value(("n" + std::to_string(i)).c_str()), std::to_string(i * 7));
}

}  // namespace
