// What the database library itself reports about a handle goes to the
// system log with the file's name, never to the caller's standard error;
// in a folder a user writes, the library opens only the file root checked.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "kestbdbopen.hpp"
#include "kestcore.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

class BdbSandbox : public SandboxTest {};

// A file the library wrote is synced once more as it closes, through its
// name: with the name gone, the library has something to report. (In a
// folder others write it is given the file's descriptor's name instead,
// which never goes: the plain open is of a file in root's own folder.)
TEST_F(BdbSandbox, TheLibrarysOwnLinesGoToTheLog) {
    struct Case {
        const char *what;
        const char *path;
        std::function<KLIB_BDB *(const char *)> open;
    };
    const Case cases[] = {
        {"a plain open", "/root/plain.db", [](const char *p) { return KLIBCBdbOpen(p, O_RDWR | O_CREAT, 0); }},
        {"an open of root's own file", "/tmp/owned.db",
         [](const char *p) { return kestcore_bdb_open_owned(p, O_RDWR | O_CREAT, 0, 0600); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&c] {
            KLIB_BDB *db = c.open(c.path);
            REQUIRE(db != nullptr);
            REQUIRE(KLIBCBdbSet(db, "key", 4, "value", 6) == 0);
            REQUIRE(::unlink(c.path) == 0);
            KLIBCBdbClose(db);
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(log_matching(sb(), std::string("[") + c.path + "] BDB").empty());
    }
}

namespace {

// Answers every open of one file, and before the first lets the answer
// wait until `from` has been renamed over `at`: the folder's user swapping
// the name between root's look at the file and root's next use of the name,
// at a point no timing decides (fanotify holds the opener until answered).
class SwapAtFirstOpen {
public:
    SwapAtFirstOpen(const std::string &file, std::string from, std::string at)
        : from_(std::move(from)), at_(std::move(at)) {
        fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (fan_ < 0 || stop_ < 0 || ::fanotify_mark(fan_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0)
            return;
        thread_ = std::thread([this] { answer(); });
    }
    ~SwapAtFirstOpen() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (fan_ >= 0) ::close(fan_);
        if (stop_ >= 0) ::close(stop_);
    }
    bool armed() const { return thread_.joinable(); }
    bool swapped() const { return swapped_; }

private:
    void answer() {
        pollfd fds[2] = {{fan_, POLLIN, 0}, {stop_, POLLIN, 0}};
        alignas(fanotify_event_metadata) char buf[4096];
        while (::poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
            const ssize_t len = ::read(fan_, buf, sizeof buf);
            if (len <= 0) continue;
            auto *m = reinterpret_cast<fanotify_event_metadata *>(buf);
            for (ssize_t left = len; FAN_EVENT_OK(m, left); m = FAN_EVENT_NEXT(m, left)) {
                if (!swapped_ && (m->mask & FAN_OPEN_PERM)) swapped_ = ::rename(from_.c_str(), at_.c_str()) == 0;
                const fanotify_response r{m->fd, FAN_ALLOW};
                (void)!::write(fan_, &r, sizeof r);
                if (m->fd >= 0) ::close(m->fd);
            }
        }
    }
    std::string from_, at_;
    int fan_ = -1, stop_ = -1;
    std::atomic<bool> swapped_{false};
    std::thread thread_;
};

class BdbUsersFolder : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/srv", 0755);
        sb().mkdir("/srv/u", 0755, kShareUser, kUsersGroup);
        sb().mkdir("/etc/rt-decoy", 0755);
        sb().write("/etc/rt-decoy/shadow", "root:secret\n", 0640);
    }
};

}  // namespace

// In a folder its user writes, the database library opens the very file
// root looked at: a link or a FIFO the user renames over the name once
// root has looked is never what the library opens or truncates.
TEST_F(BdbUsersFolder, TheLibraryOpensTheFileLookedAtNotWhatIsAtItsNameLater) {
    struct Case {
        const char *what;
        int flags;
        std::function<int(const char *)> plant;  // makes /srv/u/swap, as the user
    };
    const Case cases[] = {
        {"a link to root's file, with O_TRUNC", O_RDWR | O_CREAT | O_TRUNC,
         [](const char *p) { return ::symlink("/etc/rt-decoy/shadow", p); }},
        {"a FIFO", O_RDWR | O_CREAT, [](const char *p) { return ::mkfifo(p, 0666); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call(
            [&c] {
                REQUIRE(kest::test::as_share_user([&c] {
                            ::unlink("/srv/u/t.db");
                            ::unlink("/srv/u/swap");
                            const int fd = ::open("/srv/u/t.db", O_WRONLY | O_CREAT | O_EXCL, 0644);
                            if (fd < 0) return 1;
                            ::close(fd);
                            return c.plant("/srv/u/swap") == 0 ? 0 : 2;
                        }) == 0);
                bool swapped;
                {
                    SwapAtFirstOpen swap("/srv/u/t.db", "/srv/u/swap", "/srv/u/t.db");
                    REQUIRE(swap.armed());
                    if (KLIB_BDB *db = KLIBCBdbOpen("/srv/u/t.db", c.flags, 0)) (void)KLIBCBdbClose(db);
                    swapped = swap.swapped();
                }
                REQUIRE(swapped);
                return 0;
            },
            20);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timed_out ? " (timed out)" : "") << "\n" << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
        EXPECT_TRUE(sb().read("/etc/rt-decoy/shadow") == "root:secret\n") << "root's file was written";
        EXPECT_EQ(sb().lstat("/etc/rt-decoy/shadow").st_mode & 07777, 0640u);
    }
}

// A file of no database format in such a folder goes as in root's own (the
// library holds it by its descriptor's name, which no removal takes), and
// the next open makes the database afresh.
TEST_F(BdbUsersFolder, AFileOfNoFormatIsRemovedByItsNameInTheFolder) {
    auto r = sb().call([] {
        REQUIRE(kest::test::as_share_user([] {
                    const int fd = ::open("/srv/u/t.db", O_WRONLY | O_CREAT | O_EXCL, 0644);
                    const bool written = fd >= 0 && ::write(fd, "no B-tree here\n", 15) == 15;
                    if (fd >= 0) ::close(fd);
                    return written ? 0 : 1;
                }) == 0);
        REQUIRE(KLIBCBdbOpen("/srv/u/t.db", O_RDWR | O_CREAT, 0) == nullptr);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_DB_FORMAT);
        REQUIRE(::access("/srv/u/t.db", F_OK) != 0);
        KLIB_BDB *db = KLIBCBdbOpen("/srv/u/t.db", O_RDWR | O_CREAT, 0);
        REQUIRE(db != nullptr);
        REQUIRE(KLIBCBdbSet(db, "k", 2, "v", 2) == 0);
        REQUIRE(KLIBCBdbClose(db) == 0);
        db = KLIBCBdbOpen("/srv/u/t.db", O_RDONLY, 0);
        REQUIRE(db != nullptr);
        char *value = nullptr;
        size_t cb = 0;
        const int got = KLIBCBdbGet(db, "k", 2, reinterpret_cast<void **>(&value), &cb);
        const bool same = got == 0 && std::string(value) == "v";
        KLIBCBdbFree(value);
        (void)KLIBCBdbClose(db);
        REQUIRE(same);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
}
