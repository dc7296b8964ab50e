// The ring files: the record layout, wrapping and dropping, the shrink, and
// writers racing it, checked by an independent reader.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestlog1.h"
#include "kestlog1/kestlog1_internal.h"
#include "kestrun.hpp"
#include "kestsleep.hpp"
#include "ring_reader.hpp"
#include "testsupport.hpp"

using kest::kestlog1_test::read_ring;
using kest::kestlog1_test::Ring;
using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

std::time_t fixed_time() { return 0x65000000; }

class RingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("USERNAME", "alice", 1);
        saved_ = program_invocation_short_name;
        program_invocation_short_name = const_cast<char *>("kestd");
        kest::sdk::kestlog1::test::set_clock(fixed_time);
    }
    void TearDown() override {
        kest::sdk::kestlog1::test::set_clock(nullptr);
        program_invocation_short_name = saved_;
        ::unsetenv("USERNAME");
    }
    // Appends event number `code` with s1 of n bytes.
    int add(std::uint32_t limit, std::uint32_t code, std::size_t n = 1) {
        const std::string s1(n, 'x');
        return KESTLogAppend(path_.c_str(), limit, 1, code, s1.c_str(), "b", nullptr, nullptr);
    }
    int add_at(const std::string &path, std::uint32_t limit, std::uint32_t code) {
        return KESTLogAppend(path.c_str(), limit, 1, code, "x", "b", nullptr, nullptr);
    }
    Ring ring() { return read_ring(read_file(path_)); }

    TempDir dir_;
    std::string path_ = dir_ / "kestsys.log";
    char *saved_ = nullptr;
};

// The codes of a ring's events must be first, first + 1, ... last.
void expect_consecutive(const Ring &r, std::uint32_t last, const std::string &what) {
    ASSERT_FALSE(r.events.empty()) << what;
    const std::uint32_t first = last + 1 - static_cast<std::uint32_t>(r.events.size());
    for (std::size_t i = 0; i < r.events.size(); ++i)
        ASSERT_EQ(r.events[i].code, first + i) << what << ", event " << i;
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST_F(RingTest, GoldenBytesOfASmallRing) {
    write_file(path_, "", 0644);  // an empty file gets the header
    ASSERT_EQ(KESTLogAppend(path_.c_str(), 65536, 2, 0x11100001, "a", nullptr, "", "xy"), 0);
    EXPECT_EQ(hex(read_file(path_)),
              "4b455354" "00000000" "10000000" "36000000"          // magic, zero, head 16, tail 54
              "2600" "0200" "00000065" "0500" "0500" "01001011"    // 38 bytes, level, time, names, code
              "0100" "0000" "0100" "0200"                          // s1 "a", s2 null, s3 empty, s4
              + hex("kestdalicea xy"));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RingTest, WrapsAndDropsTheOldestRecords) {
    struct Case {
        const char *what;
        std::uint32_t limit;
        std::size_t min_len, max_len;  // of s1
        bool wraps;
    } cases[] = {
        {"small records", 300, 1, 1, true},
        {"mixed lengths", 1000, 1, 300, true},
        // Each record takes the place of all others.
        {"records near the ring's size", 400, 200, 340, false},
        {"the default limit", 65536, 100, 2000, true},
    };
    for (const Case &c : cases) {
        ::unlink(path_.c_str());
        bool wrapped = false;
        for (std::uint32_t i = 1; i <= 160; ++i) {
            const std::size_t n = c.min_len + (i * 7919) % (c.max_len - c.min_len + 1);
            ASSERT_EQ(add(c.limit, i, n), 0) << c.what << ", event " << i;
            const Ring r = ring();
            expect_consecutive(r, i, c.what);
            if (HasFatalFailure()) return;
            EXPECT_EQ(r.events.back().s[0].size(), n) << c.what;
            ASSERT_LE(read_file(path_).size(), c.limit) << c.what;
            wrapped = wrapped || r.wrapped();
        }
        EXPECT_EQ(wrapped, c.wraps) << c.what;
    }
}

TEST_F(RingTest, ARecordThatDoesNotFitGoesToTheStartBehindAnEndMarker) {
    std::uint32_t code = 0;
    std::size_t tail = 0;
    for (;;) {
        tail = kest::testing::file_exists(path_) ? ring().tail : 16;
        ASSERT_EQ(add(65536, ++code, 1000), 0);
        if (ring().wrapped()) break;
    }
    const std::string bytes = read_file(path_);
    EXPECT_EQ(bytes.substr(tail, 2), std::string(2, '\0')) << "end marker where the record did not fit";
    const Ring r = ring();
    EXPECT_EQ(r.tail, 16 + r.events.back().length);
    EXPECT_GT(r.head, r.tail);
    expect_consecutive(r, code, "after the wrap");
}

TEST_F(RingTest, StringsAreCutToFitTheRecordAndTheRing) {
    std::string accents;
    for (int i = 0; i < 40000; ++i) accents += "\xc3\xa9";
    ASSERT_EQ(KESTLogAppend(path_.c_str(), 1 << 20, 1, 1, accents.c_str(), "b", nullptr, nullptr), 0);
    Ring r = ring();
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_LE(r.events[0].length, 65535u);
    // 65535 less the fixed part and the names leave 65501 bytes: one
    // short of a whole character.
    EXPECT_EQ(r.events[0].s[0].size(), 65500u) << "not cut inside a character";
    EXPECT_EQ(r.events[0].s[1], "b") << "later strings get what is left";

    ::unlink(path_.c_str());
    ASSERT_EQ(add(100, 2, 500), 0);
    r = ring();
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].length, 100u - 16 - 2);
    EXPECT_EQ(KESTLogAppend(path_.c_str(), 41, 1, 3, "x", nullptr, nullptr, nullptr), -1) << "no room for a record";
}

TEST_F(RingTest, ShrinkKeepsTheNewestRecords) {
    struct Case {
        const char *what;
        std::uint32_t limit;
        std::size_t len;  // of s1
        std::uint32_t events;
        std::uint32_t excess;
    } cases[] = {
        {"flat, short records", 1 << 20, 10, 50, 500},
        {"flat, records of 256 bytes and more", 1 << 20, 400, 30, 2000},
        {"wrapped, short records", 2000, 10, 200, 700},
        {"wrapped, long records", 5000, 700, 40, 1500},
        {"everything", 5000, 50, 40, 1 << 20},
        {"nothing", 5000, 50, 40, 0},
    };
    for (const Case &c : cases) {
        ::unlink(path_.c_str());
        // At least that many events, and on until the ring is in the state
        // the case is about.
        const bool want_wrapped = std::string(c.what).starts_with("wrapped");
        std::uint32_t last = 0;
        while (last < c.events || (ring().wrapped() != want_wrapped && last < 10 * c.events))
            ASSERT_EQ(add(c.limit, ++last, c.len), 0) << c.what;
        const Ring before = ring();
        ASSERT_EQ(before.wrapped(), want_wrapped) << c.what;
        ASSERT_EQ(KESTLogShrink(c.excess, path_.c_str()), 0) << c.what;
        const Ring after = ring();
        EXPECT_FALSE(after.wrapped()) << c.what;
        EXPECT_EQ(after.head, 16u) << c.what;
        EXPECT_EQ(read_file(path_).size(), after.tail) << c.what;
        // Exactly the oldest records that make up the excess are gone.
        const std::size_t gone = before.events.size() - after.events.size();
        std::size_t dropped = 0;
        for (std::size_t i = 0; i < gone; ++i) dropped += before.events[i].length;
        if (gone < before.events.size()) {
            EXPECT_GE(dropped, c.excess) << c.what;
            if (gone > 0) {
                EXPECT_LT(dropped - before.events[gone - 1].length, c.excess) << c.what;
            }
            expect_consecutive(after, last, c.what);
        }
        struct stat st {};
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(add(c.limit, last + 1, c.len), 0) << c.what << ": the shrunk ring takes new records";
    }
    EXPECT_EQ(KESTLogShrink(10, (dir_ / "missing").c_str()), -1);
}

TEST_F(RingTest, ARingLongerThanItsLimitIsCutFirst) {
    for (std::uint32_t i = 1; i <= 300; ++i) ASSERT_EQ(add(8192, i, 20), 0);
    ASSERT_GT(read_file(path_).size(), 4000u);
    ASSERT_EQ(add(1024, 301, 20), 0);
    EXPECT_LE(read_file(path_).size(), 1024u);
    expect_consecutive(ring(), 301, "cut to the lower limit");
}

TEST_F(RingTest, DamagedHeadersStartAFreshRing) {
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"no magic", std::string("XEST") + std::string(60, '\x01')},
        {"too short for the positions", std::string("KEST\0\0\0\0\x10", 9)},
        {"head past the end", std::string("KEST\0\0\0\0\xff\xff\0\0\x10\0\0\0", 16)},
        {"tail below the records", std::string("KEST\0\0\0\0\x10\0\0\0\x02\0\0\0", 16)},
    };
    for (const Case &c : cases) {
        write_file(path_, c.bytes);
        ASSERT_EQ(add(4096, 7), 0) << c.what;
        const Ring r = ring();
        ASSERT_EQ(r.events.size(), 1u) << c.what;
        EXPECT_EQ(r.head, 16u) << c.what;
    }
}

// The ways a full ring is found damaged: a record's length word no longer
// its own, the head off a record's start, the file cut short, a span
// zeroed, the positions off the records. The ring is wrapped, or flat in a
// limit that the appends after the damage wrap past it.
struct Damage {
    const char *what;
    void (*apply)(std::string &bytes, std::uint32_t head);
    std::size_t lost;  // whole records the damage takes with it (-1: some)
    std::uint32_t limit = 600;
    bool middle = false;  // lost between others, not the oldest
};
constexpr std::uint32_t kFlat = 2000;

void put16(std::string &b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string &b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<std::uint16_t>(v & 0xffff));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Where the n-th record from the head of a flat ring starts.
std::size_t record_offset(const std::string &b, std::uint32_t head, int n) {
    std::size_t at = head;
    for (int i = 0; i < n; ++i) at += static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
    return at;
}

const Damage kDamages[] = {
    {"oldest length 3", [](std::string &b, std::uint32_t head) { put16(b, head, 3); }, 1},
    {"oldest length 0", [](std::string &b, std::uint32_t head) { put16(b, head, 0); }, 1},
    {"oldest length 0xFFFF", [](std::string &b, std::uint32_t head) { put16(b, head, 0xffff); }, 1},
    {"head one byte on", [](std::string &b, std::uint32_t head) { put16(b, 8, static_cast<std::uint16_t>(head + 1)); }, 1},
    {"cut to half its size", [](std::string &b, std::uint32_t) { b.resize(b.size() / 2); }, static_cast<std::size_t>(-1)},
    // The head still inside, the oldest record whole, the next one across
    // the new end.
    {"cut inside the wrapped part",
     [](std::string &b, std::uint32_t head) {
         b.resize(head + (static_cast<unsigned char>(b[head]) | static_cast<unsigned char>(b[head + 1]) << 8) + 30);
     },
     static_cast<std::size_t>(-1)},
    {"flat, a middle length 3", [](std::string &b, std::uint32_t head) { put16(b, record_offset(b, head, 20), 3); }, 1,
     kFlat, true},
    {"flat, a middle length 0xFFFF",
     [](std::string &b, std::uint32_t head) { put16(b, record_offset(b, head, 20), 0xffff); }, 1, kFlat, true},
    {"flat, a third zeroed",
     [](std::string &b, std::uint32_t) { std::fill(b.begin() + b.size() / 3, b.begin() + 2 * b.size() / 3, '\0'); },
     static_cast<std::size_t>(-1), kFlat},
    {"flat, the tail inside the newest record",
     [](std::string &b, std::uint32_t) { put32(b, 12, static_cast<std::uint32_t>(b.size() - 10)); },
     static_cast<std::size_t>(-1), kFlat},
    {"flat, head and tail past the end",
     [](std::string &b, std::uint32_t) {
         put32(b, 8, static_cast<std::uint32_t>(b.size() + 100));
         put32(b, 12, static_cast<std::uint32_t>(b.size() + 200));
     },
     0, kFlat},
};

// A ring of events 1..40 in the damage's limit, then damaged; what it
// held before the damage.
class DamagedRingTest : public RingTest {
protected:
    Ring full_ring_damaged(const Damage &d) {
        ::unlink(path_.c_str());
        for (std::uint32_t i = 1; i <= 40; ++i) EXPECT_EQ(add(d.limit, i, 10), 0);
        const Ring before = ring();
        EXPECT_EQ(before.wrapped(), d.limit != kFlat);
        std::string bytes = read_file(path_);
        d.apply(bytes, before.head);
        write_file(path_, bytes);
        return before;
    }
    // The ring as its header describes it, or a failure naming when.
    Ring whole_ring(std::uint32_t after) {
        try {
            return ring();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "after event " << after << ": " << e.what();
            return {};
        }
    }
};

TEST_F(DamagedRingTest, ADamagedRingIsMendedOnceAndKeepsEveryWholeRecord) {
    for (const Damage &d : kDamages) {
        SCOPED_TRACE(d.what);
        const Ring before = full_ring_damaged(d);
        ASSERT_FALSE(HasFailure());

        // Every append goes on, and the first keeps what the damage left.
        ASSERT_EQ(add(d.limit, 41, 10), 0);
        const Ring after = whole_ring(41);
        ASSERT_GE(after.events.size(), 2u);
        EXPECT_EQ(after.events.back().code, 41u);
        if (d.lost != static_cast<std::size_t>(-1)) {
            EXPECT_EQ(after.events[after.events.size() - 2].code, 40u);
            // Room for the new one may cost the oldest survivor.
            EXPECT_GE(after.events.size() + d.lost + 1, before.events.size() + 1);
        }
        for (std::size_t i = 1; i < after.events.size(); ++i) EXPECT_LT(after.events[i - 1].code, after.events[i].code);
        // And the ring reads whole after each of them, until what the
        // damage cost is dropped as the oldest.
        const std::uint32_t last = d.limit == kFlat ? 100 : 80;
        for (std::uint32_t i = 42; i <= last; ++i) {
            ASSERT_EQ(add(d.limit, i, 10), 0);
            const Ring now = whole_ring(i);
            ASSERT_FALSE(now.events.empty());
            EXPECT_EQ(now.events.back().code, i);
        }
        expect_consecutive(ring(), last, "after the mend");
    }
}

TEST_F(DamagedRingTest, AShrinkOfADamagedRingResumesAtTheNextWholeRecord) {
    for (const Damage &d : kDamages) {
        SCOPED_TRACE(d.what);
        const Ring before = full_ring_damaged(d);
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(KESTLogShrink(0, path_.c_str()), 0);
        const Ring after = ring();
        ASSERT_FALSE(after.events.empty());
        if (d.lost != static_cast<std::size_t>(-1)) {
            EXPECT_EQ(after.events.size(), before.events.size() - d.lost);
            if (!d.middle) expect_consecutive(after, 40, "shrunk");
        }
        // What is kept is what was there, in its order.
        EXPECT_LE(after.events.back().code, 40u);
        for (std::size_t i = 0; i < after.events.size(); ++i) {
            EXPECT_GE(after.events[i].code, before.events.front().code);
            if (i > 0) {
                EXPECT_LT(after.events[i - 1].code, after.events[i].code);
            }
        }
    }
}

// A path that is no file to append to stays so: the append fails at once
// instead of waiting ten seconds for it, and leaves it alone.
TEST_F(RingTest, APathThatIsNoFileFailsWithoutWaiting) {
    static int sleeps;
    sleeps = 0;
    kest::test::set_sleeper([](unsigned) { ++sleeps; });
    const struct {
        const char *what;
        void (*make)(const std::string &path, const std::string &dir);
    } cases[] = {
        {"a directory", [](const std::string &path, const std::string &) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
        {"a link", [](const std::string &path, const std::string &dir) {
             write_file(dir + "/elsewhere", "");
             ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), path.c_str()), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_ / ("ring-" + std::to_string(&c - cases));
        c.make(path, dir_.path());
        EXPECT_EQ(add_at(path, 4096, 1), -1);
        EXPECT_EQ(sleeps, 0);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(read_file(dir_ / "elsewhere"), "");
    kest::test::set_sleeper(nullptr);
}

TEST_F(RingTest, HelpersOnAnOpenFile) {
    write_file(path_, std::string("KEST\0\0\0\0\x20\0\0\0", 12));
    kest::UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    EXPECT_EQ(KESTLogHeadGet(fd.get()), 32);
    EXPECT_EQ(KESTLogTailGet(fd.get()), -1) << "unreadable";
    EXPECT_EQ(KESTLogHeaderCheck(fd.get()), 0);
    EXPECT_EQ(KESTLogHeadGet(fd.get()), 32) << "a good magic leaves the positions";
    ASSERT_EQ(KESTLogTailSet(fd.get(), 40), 0);
    EXPECT_EQ(KESTLogTailGet(fd.get()), 40);
    EXPECT_EQ(KESTLogEndOffsetGet(fd.get()), 16);
    char buf[4];
    EXPECT_EQ(KESTLogReadByte(fd.get(), 14, buf, 4), -1) << "a short read fails";
    kest::UniqueFd ro(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(KESTLogWriteByte(ro.get(), 0, "x", 1), -1);
    EXPECT_EQ(KESTLogHeadSet(ro.get(), 16), -1);
}

// Writers in processes of their own append while another shrinks the ring
// over and over: every record arrives, each writer's in its order.
TEST_F(RingTest, ForkedAppendersRacingAShrinkLoseNothing) {
    constexpr int kWriters = 4, kEach = 60;
    const std::string path = path_;
    write_file(path, std::string("KEST\0\0\0\0\x10\0\0\0\x10\0\0\0", 16), 0600);
    std::vector<kest::Child> children;
    for (int w = 0; w < kWriters; ++w) {
        children.push_back(kest::spawn(kest::Call{[path, w] {
            for (int i = 0; i < kEach; ++i) {
                const std::uint32_t code = static_cast<std::uint32_t>(w) << 16 | static_cast<std::uint32_t>(i);
                if (KESTLogAppend(path.c_str(), 1 << 20, 1, code, "racing", nullptr, nullptr, nullptr) != 0) return 1;
            }
            return 0;
        }}));
    }
    children.push_back(kest::spawn(kest::Call{[path] {
        for (int i = 0; i < 40; ++i)
            if (KESTLogShrink(0, path.c_str()) != 0) return 1;
        return 0;
    }}));
    for (kest::Child &c : children) {
        const kest::Result r = c.wait();
        EXPECT_TRUE(r.ok(kest::Policy::AnyNonZeroFails));
    }
    const Ring r = ring();
    ASSERT_EQ(r.events.size(), static_cast<std::size_t>(kWriters * kEach));
    int next[kWriters] = {};
    for (const auto &e : r.events) {
        const std::uint32_t w = e.code >> 16;
        ASSERT_LT(w, static_cast<std::uint32_t>(kWriters));
        EXPECT_EQ(e.code & 0xffff, static_cast<std::uint32_t>(next[w]++));
    }
}

}  // namespace
