// The stream tables a process keeps between opens: streams others write
// (another process through the store, another writer under the store's
// locks, a change in the tick the table was read) are read again, and the
// handles sharing one table never see each other's changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ea/ea_internal.h"
#include "ea/eas_index.h"
#include "kestcore.h"
#include "kestea.h"
#include "testsupport.hpp"

using kest::testing::read_file;
using kest::testing::TempDir;

namespace {

namespace ea = kest::sdk::ea;

// The index's clock, set by each test: a read "now" against the stream's
// last change.
struct timespec g_now_value {};
struct timespec fake_now() { return g_now_value; }

// When set, the status the index sees of that file stays frozen, as a file
// system with coarse timestamps shows a change made in the same tick.
ino_t g_frozen_ino = 0;
struct stat g_frozen {};
int frozen_status(int fd, struct stat *st) {
    if (::fstat(fd, st) != 0) return -1;
    if (g_frozen_ino && st->st_ino == g_frozen_ino) {
        st->st_size = g_frozen.st_size;
        st->st_mtim = g_frozen.st_mtim;
        st->st_ctim = g_frozen.st_ctim;
    }
    return 0;
}

struct timespec plus_ms(struct timespec t, long ms) {
    long long ns = t.tv_nsec + ms * 1000000LL;
    t.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000L;
        --t.tv_sec;
    }
    return t;
}

// The stream of make() with its two entries' values swapped: the same size,
// another table.
std::string swapped(std::string bytes) {
    using kest::sdk::ea::get_be32;
    using kest::sdk::ea::put_be32;
    auto *p = reinterpret_cast<unsigned char *>(bytes.data());
    const std::size_t first = ea::kEasHeaderSize, second = first + ea::entry_size(2);
    const std::uint32_t a = get_be32(p + first), b = get_be32(p + second);
    put_be32(p + first, b);
    put_be32(p + second, a);
    return bytes;
}

class StreamIndex : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "stream";

    void SetUp() override {
        KLIBCErrorSetFileLine(0, nullptr, 0);
        g_frozen_ino = 0;
        ea::test::set_index_seams(frozen_status, fake_now);
    }
    void TearDown() override { ea::test::set_index_seams(nullptr, nullptr); }

    // Reads whose stream last changed long before them: trusted.
    void read_long_after_changes() {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        g_now_value = plus_ms(st.st_ctim, 60000);
    }

    // Writes name=value through the store.
    static bool put(int fd, const char *name, const std::string &value) {
        KEST_EAS *eas = KESTEASOpen(fd, KEST_EAS_LOCK_WRITE);
        if (!eas) return false;
        const int rc = KESTEASWrite(eas, name, value.data(), static_cast<std::uint32_t>(value.size()), 0,
                                    KEST_EAS_WRITE_OVERWRITE);
        KESTEASClose(eas);
        return rc == 0;
    }
    // name's value as a new handle reads it.
    std::string get(const char *name) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        KEST_EAS *eas = KESTEASOpen(fd, KEST_EAS_LOCK_READ);
        std::string out = "<no stream>";
        if (eas) {
            const int i = KESTEASSearch(eas, name);
            out = i < 0 ? "<absent>" : read_file(path).substr(eas->entries[i].offset, eas->entries[i].length);
            KESTEASClose(eas);
        }
        ::close(fd);
        return out;
    }
    void make(const std::string &a, const std::string &b) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(put(fd, "a", a));
        ASSERT_TRUE(put(fd, "b", b));
        ::close(fd);
    }
    // Runs fn in a child process; its exit status.
    template <class F>
    static int in_child(F fn) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(fn());
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
};

// The index is what is tested: a trusted table is kept, and a table kept
// for the stream is what the next open gives.
TEST_F(StreamIndex, ATrustedTableIsKeptAndAFreshOneIsNot) {
    make("1111", "2222");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    g_now_value = plus_ms(st.st_ctim, 1);
    EXPECT_EQ(get("a"), "1111");
    EXPECT_EQ(ea::test::index_size(), 0u) << "read in the tick of its last change";
    read_long_after_changes();
    EXPECT_EQ(get("a"), "1111");
    EXPECT_EQ(ea::test::index_size(), 1u);
    EXPECT_EQ(get("b"), "2222");
}

// Another process writes the stream through the store, the same size: the
// next open reads it again.
TEST_F(StreamIndex, AnotherProcesssWriteIsSeenByTheNextOpen) {
    make("1111", "2222");
    read_long_after_changes();
    ASSERT_EQ(get("a"), "1111");
    ASSERT_EQ(ea::test::index_size(), 1u);
    ASSERT_EQ(in_child([&] {
                  const int fd = ::open(path.c_str(), O_RDWR);
                  return put(fd, "a", "3333") ? 0 : 1;
              }),
              0);
    read_long_after_changes();
    EXPECT_EQ(get("a"), "3333");
    EXPECT_EQ(get("b"), "2222");
}

// A writer of its own, under the store's write lock, lays a different
// stream of the same size and puts the modification time back: only the
// change time tells, and the next open reads the stream again.
TEST_F(StreamIndex, AStreamChangedUnderTheStoresLockIsReadAgain) {
    make("1111", "2222");
    read_long_after_changes();
    ASSERT_EQ(get("a"), "1111");
    const std::string changed = swapped(read_file(path));
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(in_child([&] {
                  const int fd = ::open(path.c_str(), O_RDWR);
                  struct flock fl {};
                  fl.l_type = F_WRLCK;
                  fl.l_whence = SEEK_SET;
                  if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) return 1;
                  if (::pwrite(fd, changed.data(), changed.size(), 0) != static_cast<ssize_t>(changed.size()))
                      return 2;
                  const struct timespec times[2] = {before.st_atim, before.st_mtim};
                  return ::futimens(fd, times) == 0 ? 0 : 3;
              }),
              0);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    read_long_after_changes();
    EXPECT_EQ(get("a"), "2222");
    EXPECT_EQ(get("b"), "1111");
}

// A file system whose timestamps are coarser than the time between two
// changes shows them with one status. A table read in the tick of the last
// change is not trusted however long the status then stays; one read well
// after it is.
TEST_F(StreamIndex, AChangeInTheTickOfTheReadIsSeen) {
    struct Case {
        long readAfterChangeMs;
        bool changeSeen;
    } cases[] = {{0, true}, {1, true}, {60000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.readAfterChangeMs);
        ea::test::set_index_seams(frozen_status, fake_now);
        make("1111", "2222");
        ASSERT_EQ(::stat(path.c_str(), &g_frozen), 0);
        g_frozen_ino = g_frozen.st_ino;
        g_now_value = plus_ms(g_frozen.st_ctim, c.readAfterChangeMs);
        ASSERT_EQ(get("a"), "1111");
        // Another writer's change: the same size, the same status as the
        // index sees it.
        kest::testing::write_file(path, swapped(read_file(path)));
        g_now_value = plus_ms(g_now_value, 60000);
        EXPECT_EQ(get("a"), c.changeSeen ? "2222" : "1111");
        g_frozen_ino = 0;
    }
}

// Two handles of one stream share its table: one's writes leave the
// other's entries and names as they were, whichever closes first.
TEST_F(StreamIndex, HandlesSharingATableKeepTheirOwnEntries) {
    make("1111", "2222");
    read_long_after_changes();
    for (bool writerClosesFirst : {true, false}) {
        SCOPED_TRACE(writerClosesFirst);
        const int fd = ::open(path.c_str(), O_RDWR);
        KEST_EAS *reader = KESTEASOpen(fd, KEST_EAS_LOCK_READ);
        KEST_EAS *writer = KESTEASOpen(fd, KEST_EAS_LOCK_WRITE);
        ASSERT_TRUE(reader && writer);
        ASSERT_EQ(reader->entries, writer->entries);
        const KEST_EAS_ENTRY first = reader->entries[0];
        ASSERT_EQ(KESTEASWrite(writer, "c", "33", 2, 0, 0), 0);
        ASSERT_EQ(KESTEASWrite(writer, first.name, "44", 2, 0, KEST_EAS_WRITE_OVERWRITE), 0);
        std::string area(writer->header.dataLength, '\0');
        ASSERT_EQ(KESTEASUpdateEntry(writer, KESTEASSearch(writer, "b"), area.data(),
                                     static_cast<std::uint32_t>(area.size()), 1),
                  0);
        EXPECT_EQ(reader->header.attrCount, 2);
        EXPECT_EQ(reader->entries[0].offset, first.offset);
        EXPECT_STREQ(reader->entries[0].name, "a");
        EXPECT_EQ(KESTEASSearch(reader, "b"), 1);
        EXPECT_EQ(KESTEASSearch(reader, "c"), -1);
        EXPECT_EQ(KESTEASSearch(writer, "c"), 0);
        if (writerClosesFirst) KESTEASClose(writer);
        EXPECT_STREQ(reader->entries[1].name, "b");
        KESTEASClose(reader);
        if (!writerClosesFirst) KESTEASClose(writer);
        ::close(fd);
        make("1111", "2222");
        read_long_after_changes();
    }
}

}  // namespace
