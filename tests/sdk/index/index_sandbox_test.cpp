// The file-index queue, the daemon's requests, the index database made by
// the real sqlite3, the volume's room, and the media indexer, on an
// appliance with shares.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../share/share_fixture.hpp"
#include "findex_daemon.hpp"
#include "kestea.h"
#include "kestfs.h"
#include "kestindex.h"
#include "kestsleep.hpp"
#include "other_user.hpp"

namespace {

using kest::index::test::FindexDaemon;
using kest::index::test::request_bytes;

// The docs share's queue and database live under the volume's @eaDir, in a folder named after the
// share, not inside the share itself.
constexpr const char kQueue[] = "/volume1/@eaDir/docs/KEST@file_index_queue";
constexpr const char kDb[] = "/volume1/@eaDir/docs/KEST@.fileindexdb";

class IndexSandbox : public ShareSandboxBase {
protected:
    // Builds on the share fixture's sandbox. model() turns file indexing on, and conf() makes docs
    // file-indexed, plain neither, and media media-indexed.
    void prepare_sandbox() override {
        ShareSandboxBase::prepare_sandbox();
        // Stops if the base setup already failed, so nothing is added to a broken sandbox.
        if (HasFatalFailure()) return;
        model("maxdisks=\"4\"\nsupportfileindex=\"yes\"\n");
        conf(share_section("docs", "/volume1/docs", "\tfileindex=yes\n") + share_section("plain", "/volume1/plain") +
             share_section("media", "/volume1/media", "\tmediaindex=yes\n"));
        // The share folders and @eaDir/docs are world-writable, which the tests that plant files
        // there as a user rely on.
        for (const char *d : {"/volume1/docs", "/volume1/plain", "/volume1/media"}) sb().mkdir(d, 0777);
        sb().mkdir("/volume1/@eaDir", 0777);
        sb().mkdir("/volume1/@eaDir/docs", 0777);
    }
    // Runs one append and gives the error code it left (0 cleared before).
    int add(const char *path, const char *old, int mode) {
        // The lambda captures by reference, so it reads these copies; a null argument stays null
        // through the ternaries.
        std::string p = path ? path : "", o = old ? old : "";
        auto r = sb().call([&] {
            // Cleared first, so 0 afterwards means the append left no error.
            KLIBCErrorSet(0);
            KESTIndexFindexAdd(path ? p.c_str() : nullptr, old ? o.c_str() : nullptr, mode);
            return KLIBCErrorGet();
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }
};

TEST_F(IndexSandbox, QueueLinesAppendOnePerCall) {
    EXPECT_EQ(add("/volume1/docs/a.txt", nullptr, 1), 0);
    EXPECT_EQ(add("/volume1/docs/b.txt", "/volume1/docs/a.txt", 4), 0);
    EXPECT_EQ(add("/volume1/docs/#recycle/b.txt", "/volume1/docs/b.txt", 4), 0);
    EXPECT_EQ(add("/volume1/docs/c.txt", "/volume1/docs/#recycle/c.txt", 4), 0);
    // Mode 7 writes nothing and is no error, so seven appends leave six lines.
    EXPECT_EQ(add("/volume1/docs/x", nullptr, 7), 0);
    EXPECT_EQ(add("/volume1/docs", nullptr, 8), 0);
    auto r = sb().call([] {
        REQUIRE(::chdir("/volume1/docs") == 0);
        // A relative path is resolved against the working directory: "./sub/c.txt" from
        // /volume1/docs becomes "sub/c.txt".
        KESTIndexFindexAdd("./sub/c.txt", nullptr, 2);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // The move into the bin appears as "D:b.txt" and the move out of it as "A:c.txt".
    EXPECT_EQ(sb().read(kQueue), "a:a.txt\nN:b.txt:a.txt\nD:b.txt\nA:c.txt\nR:\nd:sub/c.txt\n");
    // Users' file services append to it too.
    EXPECT_EQ(sb().lstat(kQueue).st_mode & 07777, 0777);
}

TEST_F(IndexSandbox, AWaitingReindexIsNotQueuedTwice) {
    // The companion file, read alongside the queue when looking for a waiting re-index.
    const std::string tmp = std::string(kQueue) + ".tmp";
    const struct {
        const char *queue;
        const char *tmp;  // nullptr: none
        const char *after;
    } cases[] = {
        {"a:x\nr:\n", nullptr, "a:x\nr:\n"},
        {"a:x\n", "R:\n", "a:x\n"},
        {"a:R:x\n", "", "a:R:x\nR:\n"},
    };
    // A re-index counts as waiting for a whole line "r:" in the queue (first case) or "R:" in the
    // companion (second case). "a:R:x" is only an add whose name starts with R:, so the third case
    // appends.
    for (const auto &c : cases) {
        sb().write(kQueue, c.queue);
        if (c.tmp) sb().write(tmp, c.tmp);
        // Nothing written is no failure either.
        EXPECT_EQ(add("/volume1/docs", nullptr, 8), 0) << c.queue;
        EXPECT_EQ(sb().read(kQueue), c.after) << c.queue;
        if (c.tmp) sb().remove(tmp);
    }
}

TEST_F(IndexSandbox, RefusedAppendsWriteNothing) {
    const struct {
        const char *path;
        const char *old;
        int mode;
        int code;
    } cases[] = {
        {nullptr, nullptr, 1, 0x0D00},
        {"/volume1/docs/b", nullptr, 4, 0x0D00},
        {"/volume1/", nullptr, 1, 0x0D00},
        {"/volume1/docs/@eaDir/x", nullptr, 1, 0x0D00},
        {"/volume1/docs/a\nR:", nullptr, 1, 0x0D00},
        {"/volume1/docs/#recycle/a", nullptr, 1, 0x0D00},
        {"/volume1/plain/a", nullptr, 1, 0xD200},
    };
    // Each refused call sets its code and creates no queue, which is checked after the loop.
    for (const auto &c : cases) EXPECT_EQ(add(c.path, c.old, c.mode), c.code) << (c.path ? c.path : "null");
    EXPECT_FALSE(sb().exists(kQueue));

    // A link in the queue's place is not followed.
    sb().write("/etc/victim", "keep\n");
    sb().symlink("/etc/victim", kQueue);
    // With a symlink at the queue's name, the append fails with 0x0900 instead of writing the
    // link's target.
    EXPECT_EQ(add("/volume1/docs/a", nullptr, 1), 0x0900);
    EXPECT_EQ(sb().read("/etc/victim"), "keep\n");
    // Nor one in place of the share's metadata folder.
    sb().remove(kQueue);
    sb().remove("/volume1/@eaDir/docs");
    // With @eaDir/docs itself a link to /etc, the append fails the same way and creates nothing in
    // /etc.
    sb().symlink("/etc", "/volume1/@eaDir/docs");
    EXPECT_EQ(add("/volume1/docs/a", nullptr, 1), 0x0900);
    EXPECT_FALSE(sb().exists("/etc/KEST@file_index_queue"));

    model("maxdisks=\"4\"\n");
    // Without supportfileindex in the model, the append is refused with 0xD100.
    EXPECT_EQ(add("/volume1/docs/a", nullptr, 1), 0xD100);
}

// Sleeps seen by count_sleep within one call.
int g_sleeps = 0;
// A 1000 ms sleep counts 1 and any other length counts 1000, so an unexpected delay shows in the
// total.
void count_sleep(unsigned ms) { g_sleeps += ms == 1000 ? 1 : 1000; }

TEST_F(IndexSandbox, APermissionErrorIsTriedSixteenTimes) {
    sb().write(kQueue, "a:x\n", 0600);
    // The share database is built while still root.
    ASSERT_EQ(add("/volume1/docs/y", nullptr, 1), 0);
    sb().write(kQueue, "a:x\n", 0600);
    const auto as_user = [] {
        kest::test::set_sleeper(count_sleep);
        // The group is dropped before the user, since setresgid would fail once the uid is no
        // longer 0.
        REQUIRE(::setresgid(100, 100, 100) == 0 && ::setresuid(1001, 1001, 1001) == 0);
        KLIBCErrorSet(0);
        KESTIndexFindexAdd("/volume1/docs/z", nullptr, 1);
        // Packs the sleep count above the error code; for example, 15 sleeps and 0x0900 give
        // 0xF0900.
        return g_sleeps * 0x10000 + KLIBCErrorGet();
    };
    auto r = sb().call(as_user);
    ASSERT_TRUE(r.exited) << r.err;
    // Fifteen 1-second sleeps between sixteen tries end in 0x0900, and the root-owned 0600 queue
    // keeps its one line.
    EXPECT_EQ(r.value, 15 * 0x10000 + 0x0900);
    EXPECT_EQ(sb().read(kQueue), "a:x\n");
    // Once the mode lets users in, they append.
    sb().remove(kQueue);
    // A recreated 0666 queue lets the same user append on the first try, with no sleep.
    sb().write(kQueue, "a:x\n", 0666);
    r = sb().call(as_user);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read(kQueue), "a:x\na:z\n");
}

// The queue's folders are every user's to write: what stands at the
// queue's name is taken only when it is a file of its own, and root's
// appends never reach another file through it.
TEST_F(IndexSandbox, OnlyAQueueOfItsOwnIsAppendedTo) {
    sb().mkdir("/root", 0700);
    sb().write("/root/secret", "s3cret\n", 0600);
    const struct {
        const char *what;
        // Each plant puts something at the queue's name before root appends; the share user's
        // plants run through as_share_user.
        std::function<bool()> plant;  // run as root inside a call
    } cases[] = {
        {"a hard link to the shadow file", [] { return ::link("/etc/shadow", kQueue) == 0; }},
        {"a hard link to root's secret", [] { return ::link("/root/secret", kQueue) == 0; }},
        {"a hard link to a file of the user's",
         [] {
             return kest::test::as_share_user([] {
                        const int fd = ::open("/volume1/docs/mine", O_WRONLY | O_CREAT | O_EXCL, 0666);
                        if (fd < 0) return 1;
                        ::close(fd);
                        return ::link("/volume1/docs/mine", kQueue) == 0 ? 0 : 1;
                    }) == 0;
         }},
        {"the user's link to the shadow file",
         [] { return kest::test::as_share_user([] { return ::symlink("/etc/shadow", kQueue) == 0 ? 0 : 1; }) == 0; }},
        {"the user's FIFO",
         [] { return kest::test::as_share_user([] { return ::mkfifo(kQueue, 0666) == 0 ? 0 : 1; }) == 0; }},
    };
    // Read once, so each case can check the shadow file's text is unchanged.
    const std::string shadow = sb().read("/etc/shadow");
    for (const auto &c : cases) {
        // Clears the previous case's plant and file, so each case starts with nothing at the
        // queue's name.
        for (const char *f : {kQueue, "/volume1/docs/mine"})
            if (sb().exists(f)) sb().remove(f);
        auto r = sb().call(
            [&] {
                REQUIRE(c.plant());
                KLIBCErrorSet(0);
                KESTIndexFindexAdd("/volume1/docs/a", nullptr, 1);
                return KLIBCErrorGet();
            },
            20);
        ASSERT_TRUE(r.exited) << c.what;
        // Every plant is refused with 0x0900, and the hard-linked targets keep both their text and
        // their mode.
        EXPECT_EQ(r.value, 0x0900) << c.what;
        EXPECT_EQ(sb().read("/etc/shadow"), shadow) << c.what;
        EXPECT_EQ(sb().lstat("/etc/shadow").st_mode & 07777, 0640) << c.what;
        EXPECT_EQ(sb().read("/root/secret"), "s3cret\n") << c.what;
        EXPECT_EQ(sb().lstat("/root/secret").st_mode & 07777, 0600) << c.what;
        if (sb().exists("/volume1/docs/mine")) {
            // The user's own hard-linked file must not receive root's line either.
            EXPECT_EQ(sb().read("/volume1/docs/mine"), "") << c.what;
        }
    }
}

// The share user can make the queue or its companion as large as they like
// without the blocks (a sparse file): root's look for a waiting re-index
// reads no more than a queue can hold, in memory and in time, and takes a
// larger file for no queue.
TEST_F(IndexSandbox, AHugeSparseQueueIsNoQueueToReadWhole) {
    const std::string tmp = std::string(kQueue) + ".tmp";
    // 1 GiB of apparent size made by ftruncate, which costs no blocks.
    constexpr off_t kHuge = off_t{1} << 30;
    const struct {
        const char *what;
        const char *sparse;  // the file made huge by the user
        const char *other;   // the other one, with its text (nullptr: none)
        const char *otherText;
    } cases[] = {
        {"a sparse companion", nullptr, kQueue, "a:x\n"},
        {"a sparse queue", kQueue, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        for (const std::string &f : {std::string(kQueue), tmp})
            if (sb().exists(f)) sb().remove(f);
        // When no file is named as sparse, the companion is the one made huge.
        const std::string sparse = c.sparse ? c.sparse : tmp;
        // The other file is written as root with its text, so it is what the append reads.
        if (c.other) sb().write(c.other, c.otherText, 0777);
        auto r = sb().call(
            [&] {
                REQUIRE(kest::test::as_share_user([&] {
                            const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                            const bool ok = fd >= 0 && ::ftruncate(fd, kHuge) == 0;
                            if (fd >= 0) ::close(fd);
                            return ok ? 0 : 1;
                        }) == 0);
                struct rusage before {}, after {};
                ::getrusage(RUSAGE_SELF, &before);
                const auto began = std::chrono::steady_clock::now();
                KLIBCErrorSet(0);
                KESTIndexFindexAdd("/volume1/docs", nullptr, 8);
                const auto took = std::chrono::steady_clock::now() - began;
                ::getrusage(RUSAGE_SELF, &after);
                // Far below the file, far above what a queue may hold.
                REQUIRE(after.ru_maxrss - before.ru_maxrss < 64 * 1024);
                // ru_maxrss is in kilobytes on Linux, so the check above bounds growth to 64 MiB,
                // far under the 1 GiB file; two seconds bounds the time.
                REQUIRE(took < std::chrono::seconds(2));
                return KLIBCErrorGet();
            },
            30);
        ASSERT_TRUE(r.exited) << c.what << ": still reading";
        EXPECT_EQ(r.value, 0) << c.what << "\n" << r.err;
        // No queue held a re-index: one is queued.
        if (c.other) {
            // The oversized companion counts as holding no re-index, so "R:" is appended after the
            // queue's own line.
            EXPECT_EQ(sb().read(kQueue), "a:x\nR:\n") << c.what;
        }
        // The append goes at the end of the apparent size: 1 GiB + 3 for the sparse queue, and 4 +
        // 3 = 7 for the small one.
        EXPECT_EQ(sb().lstat(kQueue).st_size, (c.sparse ? kHuge : 4) + 3) << c.what;
        // The oversize is logged once, naming the file that was too large.
        EXPECT_EQ(log_matching(sb(), sparse + " is larger than").size(), 1u) << c.what;
    }
}

// The holder whose lock lock_sleep lets go; it is set inside each call.
kest::test::OtherUserHolder *g_holder = nullptr;
int g_lock_sleeps = 0;
// The sleep count at which the holder releases. -1 is never reached, since counting starts at 1.
int g_release_after = -1;
void lock_sleep(unsigned) {
    // Counts each sleep and releases the lock right after the chosen one, so the next try can take
    // it.
    if (++g_lock_sleeps == g_release_after && g_holder) g_holder->release();
}

// A user who holds the queue's lock holds root up for the attempts the
// append makes, no longer; the lock let go meanwhile, the line goes in.
TEST_F(IndexSandbox, AUsersLockOnTheQueueOnlyDelaysTheAppend) {
    // One append as root before any lock is held.
    ASSERT_EQ(add("/volume1/docs/a", nullptr, 1), 0);
    const struct {
        int release_after;  // sleeps before the user lets go; -1 never
        int code;
        int sleeps;
        const char *queue;
    } cases[] = {
        {-1, 0x0400, 15, "a:a\n"},
        {3, 0, 3, "a:a\na:b\n"},
    };
    for (const auto &c : cases) {
        sb().write(kQueue, "a:a\n", 0777);
        auto r = sb().call(
            [&] {
                // The share user opens the queue and takes LOCK_EX on it, keeping it until
                // released or destroyed.
                kest::test::OtherUserHolder holder(
                    [] {
                        const int fd = ::open(kQueue, O_RDONLY);
                        return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 0 : 1;
                    },
                    kest::test::kShareUser, kest::test::kUsersGroup);
                REQUIRE(holder.result() == 0);
                g_holder = &holder;
                g_release_after = c.release_after;
                kest::test::set_sleeper(lock_sleep);
                KLIBCErrorSet(0);
                KESTIndexFindexAdd("/volume1/docs/b", nullptr, 1);
                // With the same packing as above, a lock never let go gives 15 sleeps with 0x0400,
                // and a lock let go after the third sleep gives 3 with 0.
                return g_lock_sleeps * 0x10000 + KLIBCErrorGet();
            },
            10);
        ASSERT_TRUE(r.exited) << "still blocked; release after " << c.release_after;
        EXPECT_EQ(r.value, c.sleeps * 0x10000 + c.code) << c.release_after;
        EXPECT_EQ(sb().read(kQueue), c.queue) << c.release_after;
    }
    // Across both cases the lock failure is logged once, by the case that gave up.
    EXPECT_EQ(log_matching(sb(), "Failed to lock file.").size(), 1u);
}

// A caller that queues many lines (a copy of many files) waits out a
// user's lock once, not once a line, and says so once; the lock let go, the
// next line goes in at once.
TEST_F(IndexSandbox, AUsersLockOnTheQueueIsWaitedOutOncePerHold) {
    sb().write(kQueue, "a:a\n", 0777);
    g_lock_sleeps = 0;
    auto r = sb().call(
        [] {
            auto holder = std::make_unique<kest::test::OtherUserHolder>(
                [] {
                    const int fd = ::open(kQueue, O_RDONLY);
                    return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 0 : 1;
                },
                kest::test::kShareUser, kest::test::kUsersGroup);
            REQUIRE(holder->result() == 0);
            // Every sleep is counted, and none releases the lock.
            kest::test::set_sleeper([](unsigned) { ++g_lock_sleeps; });
            for (const char *f : {"/volume1/docs/b", "/volume1/docs/c", "/volume1/docs/d", "/volume1/docs/e"}) {
                KLIBCErrorSet(0);
                KESTIndexFindexAdd(f, nullptr, 1);
                // Each of the four appends fails with 0x0400 while the lock is held.
                REQUIRE(KLIBCErrorGet() == 0x0400);
            }
            // Only the first append waited: 15 sleeps in all, not 60.
            REQUIRE(g_lock_sleeps == 15);
            // Destroying the holder lets the lock go.
            holder.reset();
            KLIBCErrorSet(0);
            KESTIndexFindexAdd("/volume1/docs/f", nullptr, 1);
            // With the lock free, the append succeeds at once without another sleep.
            REQUIRE(KLIBCErrorGet() == 0 && g_lock_sleeps == 15);
            return 0;
        },
        20);
    ASSERT_TRUE(r.exited) << "still waiting";
    EXPECT_EQ(r.value, 0) << "failed at line " << r.value;
    // Only the line appended after the release is in the queue.
    EXPECT_EQ(sb().read(kQueue), "a:a\na:f\n");
    EXPECT_EQ(log_matching(sb(), "Failed to lock file.").size(), 1u);
}

TEST_F(IndexSandbox, TheDaemonHearsOneRequestPerCall) {
    {
        // Each daemon lives in its own block, so it is gone before the next one takes the socket's
        // name.
        FindexDaemon daemon(sb(), 0);
        const std::string longName(600, 'n');
        auto r = sb().call([&] {
            REQUIRE(KESTIndexFindexNotify("docs", 1) == 0);
            REQUIRE(KESTIndexFindexNotify(nullptr, 0) == 0);
            // A 600-character name and a negative op: the request carries the op as four
            // little-endian bytes and the name cut to 492 characters.
            REQUIRE(KESTIndexFindexNotify(longName.c_str(), -2) == 0);
            return 0;
        });
        EXPECT_EQ(r.value, 0);
        const auto got = daemon.requests();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], request_bytes(1, "docs"));
        EXPECT_EQ(got[1], request_bytes(0, ""));
        EXPECT_EQ(got[2], request_bytes(-2, std::string(492, 'n')));
    }
    {
        FindexDaemon refusing(sb(), -1);
        auto r = sb().call([] { return KESTIndexFindexNotify("docs", 0) == -1 ? KLIBCErrorGet() : 0; });
        // A daemon answering -1 makes the notify fail with 0xD900.
        EXPECT_EQ(r.value, 0xD900);
    }
    {
        FindexDaemon silent(sb(), 0, false);
        auto r = sb().call([] { return KESTIndexFindexNotify("docs", 0) == -1 ? KLIBCErrorGet() : 0; });
        // A daemon that reads but never answers gives 0x0A00.
        EXPECT_EQ(r.value, 0x0A00);
    }
    sb().remove(KEST_FINDEX_SOCKET);
    auto r = sb().call([] { return KESTIndexFindexNotify("docs", 0) == -1 ? KLIBCErrorGet() : 0; });
    // No socket at all gives 0x0900; with file indexing off in the model the answer is 0xD100.
    EXPECT_EQ(r.value, 0x0900);
    model("maxdisks=\"4\"\n");
    r = sb().call([] { return KESTIndexFindexNotify("docs", 0) == -1 ? KLIBCErrorGet() : 0; });
    EXPECT_EQ(r.value, 0xD100);
}

namespace {

// Who is listening at the daemon's name while the daemon is not there.
enum class Listener {
    kUserNeverAccepts,  // a user's socket: connections queue, nobody reads
    kUserAnswersZero,   // a user's server answering 0 to anything at once
    kUserBacklogFull,   // a user's socket whose backlog the user filled
    kRootNeverAnswers,  // root's listener that accepts nothing
};

// Binds and listens at the daemon's name; -1 when it cannot.
int listen_at_daemon_name(int backlog) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, KEST_FINDEX_SOCKET);
    // A failure at any step gives -1.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0)
        return -1;
    return fd;
}

// As the user (in an OtherUserHolder): the listener, kept until released.
// The server of kUserAnswersZero writes the count of bytes it was sent to
// `heard`.
int user_listener(Listener how, int heard) {
    // Backlog 0 for the full-backlog case, so the one connection made below is enough to fill it.
    const int fd = listen_at_daemon_name(how == Listener::kUserBacklogFull ? 0 : 8);
    if (fd < 0) return 1;
    if (how == Listener::kUserBacklogFull) {
        const int mine = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, KEST_FINDEX_SOCKET);
        // The user's own connection takes the backlog; mine is left open in the user's process.
        return ::connect(mine, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? 0 : 2;
    }
    // The child accepts one connection and answers 4 zero bytes to every read while data arrives
    // within a second. It then reports the byte total through heard.
    if (how == Listener::kUserAnswersZero && ::fork() == 0) {
        const int c = ::accept(fd, nullptr, nullptr);
        std::size_t got = 0;
        char buf[600];
        for (struct pollfd p{c, POLLIN, 0}; ::poll(&p, 1, 1000) == 1;) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            const unsigned char zero[4] = {};
            (void)!::write(c, zero, sizeof zero);
        }
        // The total goes to the test as decimal text; "sent 0" means the caller wrote nothing to
        // this server.
        const std::string count = std::to_string(got);
        (void)!::write(heard, count.data(), count.size());
        kest::exit_child(0);
    }
    return 0;
}

}  // namespace

// The daemon's name is in /tmp: whoever binds it first is not the daemon,
// and no listener holds root for longer than the exchange's time limit.
TEST_F(IndexSandbox, OnlyRootsListenerIsTheDaemonAndNoneHoldsTheCaller) {
    const struct Case {
        const char *what;
        Listener how;
        int code;
    } cases[] = {
        {"a user's socket nobody answers on", Listener::kUserNeverAccepts, 0x0900},
        {"a user's server answering 0 at once", Listener::kUserAnswersZero, 0x0900},
        {"a user's socket with a full backlog", Listener::kUserBacklogFull, 0x0A00},
        {"root's listener that never answers", Listener::kRootNeverAnswers, 0x0A00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The log's length before the case, so only lines this case adds are compared.
        std::size_t seen = sb().log_texts().size();
        auto r = sb().call(
            [&c] {
                ::unlink(KEST_FINDEX_SOCKET);
                // The pipe through which the answering server reports how many bytes it was sent.
                int heard[2];
                REQUIRE(::pipe(heard) == 0);
                const bool users = c.how != Listener::kRootNeverAnswers;
                // The user's listener is made in a process of the user's, which keeps it until the
                // holder goes; in root's case the holder does nothing.
                kest::test::OtherUserHolder user([&] { return users ? user_listener(c.how, heard[1]) : 0; });
                REQUIRE(user.result() == 0);
                // Root's listener is bound in this process and never accepts.
                const int roots = users ? -1 : listen_at_daemon_name(8);
                REQUIRE(users || roots >= 0);
                ::close(heard[1]);
                const auto start = std::chrono::steady_clock::now();
                KLIBCErrorSet(0);
                const int rc = KESTIndexFindexNotify("docs", 1);
                const auto waited = std::chrono::steady_clock::now() - start;
                std::string count;
                if (c.how == Listener::kUserAnswersZero) {
                    char buf[16];
                    const ssize_t n = ::read(heard[0], buf, sizeof buf);
                    count = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "?";
                }
                // Printed, so the whole outcome is compared as one string in r.out.
                std::printf("%d 0x%04X %s%s", rc, KLIBCErrorGet(),
                            waited < std::chrono::seconds(5) ? "in time" : "late",
                            count.empty() ? "" : (", sent " + count).c_str());
                return 0;
            },
            40);
        ASSERT_TRUE(r.exited) << r.err;
        ASSERT_EQ(r.value, 0) << "failed at line " << r.value;
        char want[64];
        // The expected line: -1 with the case's code, finished within 5 seconds, and for the
        // answering server a byte count of 0.
        std::snprintf(want, sizeof want, "-1 0x%04X in time%s", static_cast<unsigned>(c.code),
                      c.how == Listener::kUserAnswersZero ? ", sent 0" : "");
        EXPECT_EQ(r.out, want);
        const auto log = kest::appliance::log_texts_since(sb(), seen);
        const std::string refused =
            "shared_socket_connect:N " KEST_FINDEX_SOCKET " is not a socket of root's own (uid 65534): ignored";
        // A socket the library refuses as not root's own logs one line saying so; the 0x0A00 cases
        // log nothing.
        EXPECT_EQ(log, c.code == 0x0900 ? std::vector<std::string>{refused} : std::vector<std::string>{});
    }
}

TEST_F(IndexSandbox, IndexOnMakesTheDatabaseAndOffRemovesIt) {
    sb().mkdir("/usr/kest/bin");
    // The path the library runs as sqlite3 links to the real one, so the database is really built
    // from the schema.
    sb().symlink("/usr/bin/sqlite3", KEST_FINDEX_SQLITE);
    sb().mkdir("/usr/kest/etc.defaults");
    sb().write(KEST_FINDEX_SCHEMA, "CREATE TABLE files(name TEXT);\n");
    sb().remove("/volume1/@eaDir/docs");
    // A plain file stands where the share's metadata folder belongs; enabling still succeeds and
    // the database appears at kDb.
    sb().write("/volume1/@eaDir/docs", "not a folder");
    FindexDaemon daemon(sb(), 0);
    auto r = sb().call([] { return KESTShareFindexSet(1, "docs") == 0 ? 0 : KLIBCErrorGet(); });
    ASSERT_EQ(r.value, 0);
    auto tables = sb().run({"/usr/bin/sqlite3", kDb, ".tables"});
    EXPECT_EQ(tables.exit_code, 0) << tables.err;
    EXPECT_EQ(tables.out, "files\n");
    // The database is made world-writable, and a re-index is queued.
    EXPECT_EQ(sb().lstat(kDb).st_mode & 07777, 0777);
    EXPECT_EQ(sb().read(kQueue), "R:\n");

    // An empty companion, which disabling must remove along with the queue and the database.
    sb().write("/volume1/@eaDir/docs/KEST@file_index_queue.tmp", "");
    r = sb().call([] { return KESTShareFindexSet(0, "docs"); });
    EXPECT_EQ(r.value, 0);
    for (const std::string f : {kDb, kQueue, "/volume1/@eaDir/docs/KEST@file_index_queue.tmp"})
        EXPECT_FALSE(sb().exists(f)) << f;
    // The daemon hears both calls, in order: op 0, then op 1.
    EXPECT_EQ(daemon.requests(), (std::vector<std::string>{request_bytes(0, "docs"), request_bytes(1, "docs")}));

    // A schema sqlite3 refuses fails the operation.
    sb().write(KEST_FINDEX_SCHEMA, "CREATE TABLE (;\n");
    // A schema that sqlite3 rejects gives 0x2A00.
    r = sb().call([] { return KESTShareFindexSet(1, "docs") == -1 ? KLIBCErrorGet() : 0; });
    EXPECT_EQ(r.value, 0x2A00);
    r = sb().call([] { return KESTShareFindexSet(1, nullptr) == -1 ? KLIBCErrorGet() : 0; });
    // A null share name is refused with 0x0D00.
    EXPECT_EQ(r.value, 0x0D00);
}

TEST_F(IndexSandbox, SharePathsReachSqliteAsOneArgument) {
    sb().mkdir("/usr/kest/bin");
    sb().symlink("/usr/bin/sqlite3", KEST_FINDEX_SQLITE);
    sb().mkdir("/usr/kest/etc.defaults");
    sb().write(KEST_FINDEX_SCHEMA, "CREATE TABLE files(name TEXT);\n");
    // Paths holding $() inside a quote, a semicolon, backquotes and a redirection from passwd; run
    // through a shell, any one of them would create a pwned file or redirect input.
    const std::vector<std::string> hostile = {"/volume1/q\"$(touch pwned1)", "/volume1/s;touch pwned2",
                                              "/volume1/b`touch pwned3`", "/volume1/r < passwd"};
    std::string shares;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        shares += share_section("odd" + std::to_string(i), hostile[i], "\tfileindex=yes\n");
        sb().mkdir(hostile[i], 0777);
    }
    conf(shares);
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        const std::string name = "odd" + std::to_string(i);
        auto r = sb().call([&] {
            // The working directory is /tmp, so a stray relative touch would leave its file there.
            REQUIRE(::chdir("/tmp") == 0);
            return KESTShareFindexSet(1, name.c_str()) == 0 ? 0 : KLIBCErrorGet();
        });
        EXPECT_EQ(r.value, 0) << hostile[i];
        // The database sits under @eaDir at the share path less its 9-character "/volume1/"
        // prefix.
        const std::string db = "/volume1/@eaDir/" + hostile[i].substr(9) + "/KEST@.fileindexdb";
        auto tables = sb().run({"/usr/bin/sqlite3", db, ".tables"});
        EXPECT_EQ(tables.out, "files\n") << db;
    }
    // Neither /tmp nor / may hold a file that one of the embedded commands would have made.
    for (const char *f : {"/tmp/pwned1", "/tmp/pwned2", "/tmp/pwned3", "/pwned1", "/pwned2", "/pwned3"})
        EXPECT_FALSE(sb().exists(f)) << f;
}

TEST_F(IndexSandbox, RoomForTheDatabase) {
    // A 12 MiB tmpfs as the volume, so its free space is set by what the test writes.
    sb().tmpfs("/volume3", 12u << 20);
    sb().mkdir("/volume3/s");
    sb().write("/volume3/fill", std::string(2u << 20, 'x'));
    auto r = sb().call([] { return KESTIndexFindexIsSpaceEnough("/volume3/s"); });
    // With 2 MiB used, the check finds room.
    EXPECT_EQ(r.value, 1);
    sb().write("/volume3/more", std::string(4096, 'x'));
    r = sb().call([] { return KESTIndexFindexIsSpaceEnough("/volume3/s"); });
    // 4096 more bytes tip it, so the limit lies between the free space left by the 2 MiB file and
    // 4 KiB less.
    EXPECT_EQ(r.value, 0);
    r = sb().call([] { return KESTIndexFindexIsSpaceEnough(nullptr) == -1 ? KLIBCErrorGet() : 0; });
    EXPECT_EQ(r.value, 0x0D00);
    r = sb().call([] { return KESTIndexFindexIsSpaceEnough("/tmp/x") == -1 ? KLIBCErrorGet() : 0; });
    // A path on no volume gives 0x8300, and a null path gives 0x0D00.
    EXPECT_EQ(r.value, 0x8300);
}

TEST_F(IndexSandbox, PathGettersCheckTheirArguments) {
    auto r = sb().call([] {
        char out[4096];
        // Each getter returns the path's length and copies the path into out.
        REQUIRE(KESTShareFindexQueuePathGet("docs", out, sizeof out) == static_cast<int>(std::strlen(kQueue)));
        REQUIRE(std::strcmp(out, kQueue) == 0);
        // The share name matches regardless of case.
        REQUIRE(KESTShareFindexDBPathGet("DOCS", out, sizeof out) == static_cast<int>(std::strlen(kDb)));
        REQUIRE(std::strcmp(out, kDb) == 0);
        // A 10-byte buffer is too small for the path and gives 0xC300.
        REQUIRE(KESTShareFindexDBPathGet("docs", out, 10) == -1 && KLIBCErrorGet() == 0xC300);
        // An unknown share gives 0x1400.
        REQUIRE(KESTShareFindexDBPathGet("none", out, sizeof out) == -1 && KLIBCErrorGet() == 0x1400);
        REQUIRE(KESTShareFindexDBPathGet(nullptr, out, sizeof out) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTShareFindexQueuePathGet("docs", nullptr, 1) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTShareFindexQueuePathGet("docs", out, 0) == -1 && KLIBCErrorGet() == 0x0D00);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Only the three argument checks log; the short buffer and the unknown share do not.
    const auto lines = log_matching(sb(), "Invaild Argument");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("(((void *)0) != szName)=[0]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("(((void *)0) != szOutQuenePath)=[0]"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("(cbOutLen > 0)=[0]"), std::string::npos) << lines[2];
}

TEST_F(IndexSandbox, AnAttributeRenameQueuesTheRename) {
    sb().write("/volume1/docs/b.txt", "d");
    auto r = sb().call([] {
        // With these options, the rename is queued as new name then old name, both relative to
        // docs.
        const KEST_EA_INDEX_OPTS opts{1, 0};
        return KESTEARename("/volume1/docs/a.txt", "/volume1/docs/b.txt", KEST_FS_EXT3, &opts);
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read(kQueue), "N:b.txt:a.txt\n");
}

constexpr const char kIndexer[] = KEST_MEDIA_INDEXER;

TEST_F(IndexSandbox, TheMediaIndexerRunsForIndexedPathsAndWaits) {
    model("maxdisks=\"4\"\nsupportphoto=\"yes\"\n");
    sb().standin(kIndexer);
    sb().mkdir("/volume1/media/#recycle");
    auto r = sb().call([] {
        // Modes 1, 2, 3, 7, 8 and 9 run the indexer with -a, -D, -A, -D, -O and -o in turn.
        for (int mode : {1, 2, 3, 7, 8, 9}) REQUIRE(KESTIndexIndexAdd("/volume1/media/a.jpg", mode) == 0);
        // docs is not media-indexed and the bin path is skipped; both return 0 without a run.
        REQUIRE(KESTIndexIndexAdd("/volume1/docs/a.jpg", 1) == 0);
        REQUIRE(KESTIndexIndexAdd("/volume1/media/#recycle/a.jpg", 1) == 0);
        // Mode 5 is unknown: -1 and one log line.
        REQUIRE(KESTIndexIndexAdd("/volume1/media/a.jpg", 5) == -1);
        REQUIRE(::chdir("/tmp") == 0);
        // The odd name reaches the indexer as one argument, and with the working directory at /tmp
        // no pwned file appears.
        REQUIRE(KESTIndexIndexAdd("/volume1/media/a b;touch pwned $(touch pwned2)", 1) == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    std::vector<std::vector<std::string>> argv;
    for (const auto &c : sb().calls(kIndexer)) argv.push_back(c.argv);
    const std::string a = "/volume1/media/a.jpg";
    // Seven runs, in call order, each with the option and the path as separate arguments.
    EXPECT_EQ(argv, (std::vector<std::vector<std::string>>{{kIndexer, "-a", a},
                                                            {kIndexer, "-D", a},
                                                            {kIndexer, "-A", a},
                                                            {kIndexer, "-D", a},
                                                            {kIndexer, "-O", a},
                                                            {kIndexer, "-o", a},
                                                            {kIndexer, "-a", "/volume1/media/a b;touch pwned $(touch pwned2)"}}));
    EXPECT_FALSE(sb().exists("/tmp/pwned"));
    EXPECT_FALSE(sb().exists("/tmp/pwned2"));
    EXPECT_EQ(log_matching(sb(), "unknow index mode. (5)").size(), 1u);

    model("maxdisks=\"4\"\n");
    // Without supportphoto the call still returns 0 but runs nothing, so the count stays 7.
    r = sb().call([] { return KESTIndexIndexAdd("/volume1/media/a.jpg", 1); });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().calls(kIndexer).size(), 7u);
}

// The indexer records the path it is given as the file's name, so it is
// given paths: only ones that lead, through no link of a user's, to what
// the call names, as they stand when it starts.
TEST_F(IndexSandbox, TheMediaIndexerIsGivenOnlyPathsReachedThroughNoLink) {
    model("maxdisks=\"4\"\nsupportphoto=\"yes\"\n");
    sb().standin(kIndexer);
    // Owned by uid 1001, gid 100, so the links made inside are a user's.
    sb().mkdir("/volume1/media/u", 0755, 1001, 100);
    sb().write("/volume1/media/u/a.jpg", "jpeg", 0644, 1001, 100);
    sb().symlink("/volume1/media/u/a.jpg", "/volume1/media/u/other.jpg");
    // A link inside the share leading to /etc.
    sb().symlink("/etc", "/volume1/media/m");
    sb().mkdir("/volume1/@svc", 0700);
    sb().write("/volume1/@svc/db", "root's", 0600);
    sb().mkdir("/volume1/homes", 0755);
    sb().mkdir("/volume1/homes/bob", 0755, 1001, 100);
    sb().mkdir("/var/services");
    // A link of root's to the homes folder; paths through it are still accepted, as in the mode-8
    // case.
    sb().symlink("/volume1/homes", "/var/services/homes");
    auto planted = sb().call([] {
        // As root, a FIFO and a hard link to a root-only file are placed in the user's folder.
        return ::mkfifo("/volume1/media/u/fifo", 0666) == 0 && ::link("/volume1/@svc/db", "/volume1/media/u/db") == 0 ? 0 : 1;
    });
    ASSERT_EQ(planted.value, 0);
    const struct {
        int mode;
        const char *path;
        const char *opt;  // what the indexer is run with; null: it is not run
    } cases[] = {
        {1, "/volume1/media/u/a.jpg", "-a"},
        {3, "/volume1/media/u", "-A"},
        {2, "/volume1/media/u/gone.jpg", "-D"},
        {8, "/var/services/homes/bob/x", "-O"},
        {1, "/volume1/media/u/other.jpg", nullptr},
        {1, "/volume1/media/u/fifo", nullptr},
        {1, "/volume1/media/u/db", nullptr},
        {8, "/volume1/media/m/passwd", nullptr},
        {9, "/volume1/media/u/../u/a.jpg", nullptr},
        {9, "/var/services/homes/../../../etc/passwd", nullptr},
    };
    // Regular files and folders reached directly are run, as is a deletion of a name that no
    // longer exists. A user's symlink, a FIFO, a hard link to root's file, a path through the /etc
    // link and paths with ".." are refused with KLIB_ERR_INVALID_ARG and no run.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t before = sb().calls(kIndexer).size();
        auto r = sb().call([&] {
            KLIBCErrorSet(0);
            const int rc = KESTIndexIndexAdd(c.path, c.mode);
            return rc == 0 ? 0 : static_cast<int>(KLIBCErrorGet());
        });
        const auto calls = sb().calls(kIndexer);
        if (c.opt) {
            EXPECT_EQ(r.value, 0);
            ASSERT_EQ(calls.size(), before + 1);
            // The indexer gets the path exactly as called.
            EXPECT_EQ(calls.back().argv, (std::vector<std::string>{kIndexer, c.opt, c.path}));
        } else {
            EXPECT_EQ(r.value, KLIB_ERR_INVALID_ARG);
            EXPECT_EQ(calls.size(), before);
        }
    }
    // Refusals are logged.
    EXPECT_FALSE(log_matching(sb(), "is no file or folder reached through no link: not indexed.").empty());

    // The attribute operations' notices are held to the same rule, the
    // old name of a rename too.
    const struct {
        const char *path;
        const char *other;
        int mode;
        int result;
    } notices[] = {
        {"/volume1/media/u/a.jpg", nullptr, 1, 0},
        {"/volume1/media/u/fifo", nullptr, 1, KLIB_ERR_INVALID_ARG},
        {"/volume1/media/u/a.jpg", "/volume1/media/u/other.jpg", 4, KLIB_ERR_INVALID_ARG},
        {"/volume1/media/u/a.jpg", "/volume1/media/u/was.jpg", 4, 0},
    };
    // KESTEAIndex keeps the same rule: a FIFO is refused, and for a rename so is an old name that
    // is a user's link, while an old name that no longer exists is accepted.
    for (const auto &n : notices) {
        SCOPED_TRACE(std::string(n.path) + " " + (n.other ? n.other : ""));
        auto r = sb().call([&] {
            KLIBCErrorSet(0);
            return KESTEAIndex(n.path, n.other, n.mode) == 0 ? 0 : static_cast<int>(KLIBCErrorGet());
        });
        EXPECT_EQ(r.value, n.result);
    }
}

TEST_F(IndexSandbox, MediaPathsByShareBinAndPersonalFolders) {
    // Only media is media-indexed; homes holds the personal folders.
    conf(share_section("media", "/volume1/media", "\tmediaindex=yes\n") + share_section("docs", "/volume1/docs") +
         share_section("homes", "/volume1/homes"));
    sb().mkdir("/volume1/homes");
    sb().mkdir("/volume1/homes/bob");
    sb().mkdir("/var/services");
    sb().symlink("/volume1/homes", "/var/services/homes");
    // Home folders are on, and the personal photo setting below is on, so a home's photo folder
    // counts as indexed.
    sb().write("/etc/kestinfo.conf", "runsamba=no\nuserHomeEnable=\"yes\"\n");
    // bob's home goes through the /var/services/homes link; carol has no passwd entry.
    sb().write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nbob:x:1026:100:Bob:/var/services/homes/bob:/bin/sh\n");
    sb().mkdir("/var/packages/PictureHaven/etc", 0755);
    sb().write("/var/packages/PictureHaven/etc/settings.conf", "runpersonalpicturehaven=\"yes\"\n");
    const struct {
        const char *path;
        int indexed;
        int inBin;
    } cases[] = {
        {"/volume1/media/a.jpg", 1, 0},
        {"/volume1/media/#recycle/a.jpg", 0, 1},
        {"/volume1/media/#recycled/a.jpg", 1, 0},
        {"/volume1/docs/a.jpg", 0, 0},
        {"/volume1/homes/bob/photo/a.jpg", 1, 0},
        {"/volume1/homes/bob/PHOTO", 1, 0},
        {"/volume1/homes/bob/photos/a.jpg", 0, 0},
        {"/volume1/homes/bob/music/a.mp3", 0, 0},
        {"/volume1/homes/bob/#recycle/photo/a.jpg", 0, 1},
        {"/volume1/homes/carol/photo/a.jpg", 0, 0},
    };
    // The photo folder matches regardless of case ("PHOTO") but "photos" does not. Bin paths are
    // flagged and not indexed, while #recycled is ordinary.
    for (const auto &c : cases) {
        auto r = sb().call([&] {
            // Starts at -1, so a call that never set the flag would change the packed value.
            int bin = -1;
            const int got = KESTIndexMediaPathCheck(c.path, &bin);
            // The indexed answer times 16 plus the bin flag; for example, indexed and not in the
            // bin gives 1 * 16 + 0 = 16.
            return got * 16 + bin;
        });
        EXPECT_EQ(r.value, c.indexed * 16 + c.inBin) << c.path;
    }
}

}  // namespace
