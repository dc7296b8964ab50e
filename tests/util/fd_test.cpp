// The toolkit's whole-buffer write and its copy between descriptors: a
// write cut short and interrupted by signals, one that fails after some
// bytes, the write at an offset, and copies whichever way the kernel offers
// them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestfd.hpp"
#include "testsupport.hpp"

using kest::UniqueFd;
using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

std::atomic<int> g_signals{0};
extern "C" void count_signal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }

// The process's limit on the size of a file it writes, put back at scope
// end; a write past it fails with EFBIG (SIGXFSZ ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &savedAction_);
        struct rlimit lower = saved_;
        lower.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &savedAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit saved_ {};
    struct sigaction savedAction_ {};
    bool ok_ = false;
};

}  // namespace

// A pipe that takes a page at a time from a slow reader, and signals that
// interrupt the writer (no SA_RESTART): write() comes back short or with
// EINTR again and again, and every byte still arrives once, in order.
TEST(FdWrite, GoesOnAfterShortWritesAndSignals) {
    struct sigaction count {}, saved {};
    count.sa_handler = count_signal;
    ASSERT_EQ(::sigaction(SIGUSR1, &count, &saved), 0);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    UniqueFd r(p[0]), w(p[1]);
    ASSERT_GT(::fcntl(w.get(), F_SETPIPE_SZ, 4096), 0);
    const std::string data = kest::testing::pseudo_random_bytes(1 << 20, 3);

    std::string got;
    std::thread reader([&] {
        char buf[512];
        for (ssize_t n; (n = ::read(r.get(), buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
            ::usleep(50);
        }
    });
    const pthread_t writer = ::pthread_self();
    std::atomic<bool> writing{true};
    std::thread signaller([&] {
        while (writing.load()) {
            ::pthread_kill(writer, SIGUSR1);
            ::usleep(200);
        }
    });
    g_signals = 0;
    int err = -1;
    const ssize_t wrote = kest::write_all(w.get(), data.data(), data.size(), &err);
    writing = false;
    signaller.join();
    w.reset();
    reader.join();
    ::sigaction(SIGUSR1, &saved, nullptr);

    EXPECT_EQ(wrote, static_cast<ssize_t>(data.size()));
    EXPECT_EQ(err, 0);
    EXPECT_GT(g_signals.load(), 10);
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, or not in order";
}

// Where a write stops: the count of what went, and the errno of the write
// that failed, whether it failed after some bytes or before any.
TEST(FdWrite, TellsHowMuchWentAndWhatStoppedIt) {
    TempDir t;
    const std::string twenty = "0123456789abcdefghij";
    {
        SCOPED_TRACE("everything");
        UniqueFd fd(::open((t / "all").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        int err = -1;
        EXPECT_EQ(kest::write_all(fd.get(), twenty.data(), twenty.size(), &err), 20);
        EXPECT_EQ(err, 0);
        EXPECT_TRUE(kest::write_whole(fd.get(), "!", 1));
        EXPECT_EQ(read_file(t / "all"), twenty + "!");
    }
    {
        SCOPED_TRACE("nothing: not open for writing");
        write_file(t / "ro", "kept");
        UniqueFd fd(::open((t / "ro").c_str(), O_RDONLY | O_CLOEXEC));
        int err = 0;
        errno = 0;
        EXPECT_EQ(kest::write_all(fd.get(), "x", 1, &err), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(err, EBADF);
        EXPECT_FALSE(kest::write_whole(fd.get(), "x", 1));
        EXPECT_EQ(read_file(t / "ro"), "kept");
    }
    {
        SCOPED_TRACE("some: the file may grow to 10 bytes only");
        UniqueFd fd(::open((t / "limited").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        UniqueFd at(::open((t / "limited_at").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const FileSizeLimit limit(10);
        ASSERT_TRUE(limit.ok());
        int err = 0;
        errno = 0;
        EXPECT_EQ(kest::write_all(fd.get(), twenty.data(), twenty.size(), &err), 10);
        EXPECT_EQ(err, EFBIG);
        EXPECT_EQ(errno, EFBIG);
        err = 0;
        EXPECT_EQ(kest::write_all(fd.get(), twenty.data(), twenty.size(), &err), -1);
        EXPECT_EQ(err, EFBIG);
        err = 0;
        EXPECT_EQ(kest::write_all_at(at.get(), twenty.data(), twenty.size(), 4, &err), 6);
        EXPECT_EQ(err, EFBIG);
        EXPECT_FALSE(kest::write_whole_at(at.get(), twenty.data(), twenty.size(), 4));
    }
    EXPECT_EQ(read_file(t / "limited"), twenty.substr(0, 10));
    EXPECT_EQ(read_file(t / "limited_at"), std::string(4, '\0') + twenty.substr(0, 6));
}

// The write at an offset puts the bytes there and leaves the descriptor's
// own offset alone; a negative offset is refused before any write.
TEST(FdWrite, AtAnOffsetLeavesTheDescriptorsOwn) {
    TempDir t;
    write_file(t / "f", "abcdef");
    UniqueFd fd(::open((t / "f").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(fd.get(), 2, SEEK_SET), 2);
    EXPECT_EQ(kest::write_all_at(fd.get(), "XY", 2, 3), 2);
    EXPECT_TRUE(kest::write_whole_at(fd.get(), "Z", 1, 0));
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 2);
    EXPECT_EQ(read_file(t / "f"), "ZbcXYf");
    int err = 0;
    EXPECT_EQ(kest::write_all_at(fd.get(), "Q", 1, -1, &err), -1);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(read_file(t / "f"), "ZbcXYf");
}

// The ways copy_fd may take, each forced by a route that has already
// found the ways before it refused: by range, by sendfile, by read and
// write. A file-to-file copy on one file system takes the first.
struct Way {
    const char *name;
    kest::CopyRoute route;
};
constexpr Way kWays[] = {{"by range", {true, true}}, {"by sendfile", {false, true}}, {"by read and write", {false, false}}};

// Bytes between descriptors, whichever way the kernel offers: file to
// file, a pipe (no copy_file_range), a limit shorter than the file, a
// step that stops, and failures told as read or write.
TEST(FdCopy, CopiesBytesAndTellsWhereItFailed) {
    TempDir t;
    const std::string big = kest::testing::pseudo_random_bytes(kest::kCopyBlock + 4099, 7);
    write_file(t / "big", big);
    for (const Way &w : kWays) {
        for (const std::uint64_t limit : {kest::kToEnd, std::uint64_t{big.size()}, std::uint64_t{5}, std::uint64_t{0}}) {
            SCOPED_TRACE(std::string(w.name) + ", limit " + std::to_string(limit));
            UniqueFd in(::open((t / "big").c_str(), O_RDONLY | O_CLOEXEC));
            UniqueFd out(::open((t / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            std::uint64_t steps = 0, last = 0;
            kest::CopyRoute route = w.route;
            kest::CopyWay way;
            way.route = &route;
            const kest::CopyStatus s = kest::copy_fd(
                in.get(), out.get(), limit,
                [&](std::uint64_t got, std::uint64_t done) {
                    ++steps;
                    EXPECT_LE(got, kest::kCopyBlock);
                    EXPECT_EQ(done, last + got);
                    last = done;
                    return true;
                },
                way);
            EXPECT_TRUE(s.ok());
            const std::size_t want = std::min<std::uint64_t>(limit, big.size());
            EXPECT_EQ(s.done, want);
            EXPECT_EQ(read_file(t / "copy"), big.substr(0, want));
            EXPECT_EQ(last, want);
            // The offsets move as read and write would move them.
            if (want > 0) {
                EXPECT_EQ(::lseek(out.get(), 0, SEEK_CUR), static_cast<off_t>(want));
            }
        }
    }
    {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        UniqueFd r(p[0]), w(p[1]);
        ASSERT_EQ(kest::write_all(w.get(), "through a pipe", 14), 14);
        w.reset();
        UniqueFd out(::open((t / "piped").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const kest::CopyStatus s = kest::copy_fd(r.get(), out.get());
        EXPECT_TRUE(s.ok());
        EXPECT_EQ(read_file(t / "piped"), "through a pipe");
    }
    {
        UniqueFd in(::open((t / "big").c_str(), O_RDONLY | O_CLOEXEC));
        UniqueFd out(::open((t / "stopped").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const kest::CopyStatus s = kest::copy_fd(in.get(), out.get(), kest::kToEnd, [](auto, auto) { return false; });
        EXPECT_TRUE(s.stopped);
        EXPECT_LE(s.done, kest::kCopyBlock);
    }
    for (const Way &w : kWays) {
        SCOPED_TRACE(w.name);
        UniqueFd in(::open((t / "big").c_str(), O_RDONLY | O_CLOEXEC));
        UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(full);
        kest::CopyRoute route = w.route;
        kest::CopyWay way;
        way.route = &route;
        const kest::CopyStatus s = kest::copy_fd(in.get(), full.get(), 10, {}, way);
        EXPECT_EQ(s.err, ENOSPC);
        EXPECT_FALSE(s.reading);
    }
    {
        UniqueFd in(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        UniqueFd out(::open((t / "none").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const kest::CopyStatus s = kest::copy_fd(in.get(), out.get(), 10);
        EXPECT_EQ(s.err, EISDIR);
        EXPECT_TRUE(s.reading);
    }
}

// A file the kernel gives no bytes of by range (procfs answers 0 or
// refuses): the copy goes on by read and write to the file's real end.
TEST(FdCopy, AFileWithNoRangeCopyIsCopiedWhole) {
    TempDir t;
    const std::string want = read_file("/proc/version");
    ASSERT_FALSE(want.empty());
    UniqueFd in(::open("/proc/version", O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open((t / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const kest::CopyStatus s = kest::copy_fd(in.get(), out.get());
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(s.done, want.size());
    EXPECT_EQ(read_file(t / "copy"), want);
}

// A write that fails part way through a block (a volume that fills) says
// why, as one that fails at once does: the caller tells "no room" from it.
TEST(FdCopy, AWriteThatFailsPartWaySaysWhy) {
    TempDir t;
    UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open((t / "limited").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(zero && out);
    write_file(t / "src", kest::testing::pseudo_random_bytes(1 << 20, 3));
    const FileSizeLimit limit(100000);
    ASSERT_TRUE(limit.ok());
    const kest::CopyStatus s = kest::copy_fd(zero.get(), out.get(), 1 << 20);
    EXPECT_EQ(s.err, EFBIG);
    EXPECT_FALSE(s.reading);
    EXPECT_FALSE(s.short_write);
    EXPECT_EQ(s.done, 100000u);
    // And from a file, whichever way it goes.
    for (const Way &w : kWays) {
        SCOPED_TRACE(w.name);
        UniqueFd in(::open((t / "src").c_str(), O_RDONLY | O_CLOEXEC));
        UniqueFd dst(::open((t / "limited2").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        kest::CopyRoute route = w.route;
        kest::CopyWay way;
        way.route = &route;
        const kest::CopyStatus f = kest::copy_fd(in.get(), dst.get(), kest::kToEnd, {}, way);
        EXPECT_EQ(f.err, EFBIG);
        EXPECT_FALSE(f.reading);
        EXPECT_EQ(f.done, 100000u);
    }
}

// The caller's step comes once per kCopyBlock whichever way the bytes go
// (by range between files, by read and write from a device), never per
// call underneath.
TEST(FdCopy, StepsComeOncePerBlockWhateverTheWay) {
    TempDir t;
    const std::uint64_t size = 2 * kest::kCopyBlock + 4096;
    write_file(t / "src", kest::testing::pseudo_random_bytes(size, 5));
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> want{
        {kest::kCopyBlock, kest::kCopyBlock}, {kest::kCopyBlock, 2 * kest::kCopyBlock}, {4096, size}};
    for (const Way &w : kWays) {
        for (const char *from : {"file", "/dev/zero"}) {
            SCOPED_TRACE(std::string(w.name) + " from " + from);
            UniqueFd in(::open(std::string(from) == "file" ? (t / "src").c_str() : from, O_RDONLY | O_CLOEXEC));
            UniqueFd out(::open((t / "dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
            kest::CopyRoute route = w.route;
            kest::CopyWay way;
            way.route = &route;
            const kest::CopyStatus s = kest::copy_fd(
                in.get(), out.get(), size,
                [&](std::uint64_t got, std::uint64_t done) {
                    steps.emplace_back(got, done);
                    return true;
                },
                way);
            EXPECT_TRUE(s.ok());
            EXPECT_EQ(steps, want);
        }
    }
}

// A sparse file: only its data is written, so the copy takes the blocks the
// source takes, reads back the same, and ends where the source ends (a hole
// at the end included); the holes count in the steps.
TEST(FdCopy, ASparseFileStaysSparse) {
    TempDir t;
    const std::string a = kest::testing::pseudo_random_bytes(65536, 1), b = kest::testing::pseudo_random_bytes(4096, 2);
    const off_t size = 64 << 20;
    {
        UniqueFd fd(::open((t / "sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(kest::write_whole_at(fd.get(), a.data(), a.size(), 1 << 20));
        ASSERT_TRUE(kest::write_whole_at(fd.get(), b.data(), b.size(), 40 << 20));
        ASSERT_EQ(::ftruncate(fd.get(), size), 0);
    }
    for (const Way &w : kWays) {
        SCOPED_TRACE(w.name);
        UniqueFd in(::open((t / "sparse").c_str(), O_RDONLY | O_CLOEXEC));
        UniqueFd out(::open((t / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        std::uint64_t last = 0;
        kest::CopyRoute route = w.route;
        kest::CopyWay way;
        way.sparse = true;
        way.route = &route;
        const kest::CopyStatus s = kest::copy_fd(in.get(), out.get(), static_cast<std::uint64_t>(size),
                                                 [&](std::uint64_t got, std::uint64_t done) {
                                                     EXPECT_EQ(done, last + got);
                                                     last = done;
                                                     return true;
                                                 },
                                                 way);
        EXPECT_TRUE(s.ok());
        EXPECT_EQ(s.done, static_cast<std::uint64_t>(size));
        EXPECT_EQ(last, static_cast<std::uint64_t>(size));
        struct stat src {}, dst {};
        ASSERT_EQ(::fstat(in.get(), &src), 0);
        ASSERT_EQ(::fstat(out.get(), &dst), 0);
        EXPECT_EQ(dst.st_size, size);
        EXPECT_LE(dst.st_blocks, src.st_blocks + 64) << "the copy wrote its holes";
        const std::string copy = read_file(t / "copy");
        EXPECT_EQ(copy.substr(1 << 20, a.size()), a);
        EXPECT_EQ(copy.substr(40 << 20, b.size()), b);
        EXPECT_EQ(copy.find_first_not_of('\0', (40 << 20) + b.size()), std::string::npos);
        EXPECT_EQ(copy.find_first_not_of('\0'), std::size_t{1} << 20);
    }
}

// A route between two file systems that refuse copy by range (EXDEV) is
// marked once, so the next file between them goes straight the plain way.
TEST(FdCopy, ARouteRemembersARefusedPair) {
    TempDir t;
    char shm[] = "/dev/shm/kest-fd-test-XXXXXX";
    UniqueFd other(::mkstemp(shm));
    ASSERT_TRUE(other);
    ::unlink(shm);
    write_file(t / "src", "between two file systems");
    struct stat a {}, b {};
    ASSERT_EQ(::stat(t.path().c_str(), &a), 0);
    ASSERT_EQ(::fstat(other.get(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "one file system";
    UniqueFd in(::open((t / "src").c_str(), O_RDONLY | O_CLOEXEC));
    kest::CopyRoute route;
    kest::CopyWay way;
    way.route = &route;
    const kest::CopyStatus s = kest::copy_fd(in.get(), other.get(), kest::kToEnd, {}, way);
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(s.done, 24u);
    EXPECT_FALSE(route.ranged);
}
