// The rows of the toolkit's table of names in shared places
// (kestshared_names.hpp), each taken by root against what another user
// (uid 65534) can leave at its name: a directory, a file, a link to a decoy,
// a FIFO, a socket, a file they hold a lock on, and for claims and
// publishes a re-planter that makes the name again as fast as it goes. The
// operation gives what it gives with nothing planted, follows nothing,
// waits on nothing, and the name is root's afterwards.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "internal.h"
#include "kestcore.h"
#include "kestdisk.h"
#include "kestrootlock.hpp"
#include "kestsched.h"
#include "kestshare.h"
#include "kestshared_names.hpp"
#include "kestsleep.hpp"
#include "kestspace.h"
#include "kestuser.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "share_fixture.hpp"
#include "updt.h"

namespace {

using kest::test::kOtherUser;

constexpr char kDecoy[] = "/etc/decoy";
constexpr char kDecoyText[] = "root's own\n";

enum class Attack { kDirectory, kFile, kLink, kFifo, kSocket, kHeldFlock };
constexpr struct {
    Attack attack;
    const char *what;
} kAttacks[] = {
    {Attack::kDirectory, "the user's directory with their file"},
    {Attack::kFile, "the user's file"},
    {Attack::kLink, "the user's link to root's decoy"},
    {Attack::kFifo, "the user's FIFO"},
    {Attack::kSocket, "the user's listening socket"},
    {Attack::kHeldFlock, "the user's file, locked by them"},
};

struct Row {
    const char *name;  // the table's row
    const char *path;  // where the user plants
    int (*op)();       // as root: what it gives, compared with nothing planted
    mode_t kind;       // what the name is afterwards (0: not checked)
    int trials;        // against the re-planter (0: none)
    const char *elsewhere = nullptr;  // no operation here: who covers the row
};

int share_lookup() {
    KEST_SHARE_DB *db = KESTShareDBOpen();
    if (!db) return 1;
    KESTSHARE *s = nullptr;
    const int r = KESTShareDBGet(db, "a", &s);
    KESTShareFree(s);
    KESTShareDBClose(db);
    return r == 0 ? 0 : 2;
}

int task_list() {
    KEST_SCHED_TASK *list = nullptr;
    const int n = KESTSchedTaskListGet(&list, nullptr);
    KESTSchedTaskListFree(&list);
    return n;
}

int file_lock() {
    const bool alone = kest::test::held_alone(
        [] { return KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 5) == 0; },
        [] { return KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 0) != -1; });
    KLIBCFileUnlock(KLIB_LOCK_SMB);
    return alone ? 0 : 1;
}

int space_lock() {
    const int id = KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 5);
    if (id < 0) return 1;
    KESTSpaceUnlock(id);
    return 0;
}

FILE *g_layer_lock = nullptr;

int layer_lock() {
    const bool alone = kest::test::held_alone(
        [] { return KESTVirtualSpaceLayerLock(LOCK_EX, &g_layer_lock) == 0; },
        [] {
            kest::test::set_sleeper([](unsigned) {});
            FILE *second = nullptr;
            return KESTVirtualSpaceLayerLock(LOCK_EX, &second) == 0;
        });
    KESTVirtualSpaceLayerUnlock(&g_layer_lock);
    return alone ? 0 : 1;
}

// A runner's status, written as the runners write it, is found: a user's
// directory at the name hides it only until root's first look.
int dd_status() {
    KESTDiskDDStatusFileGet("/dev/sdz", nullptr, 0, nullptr);
    // The runner makes the directory when it is missing.
    ::mkdir(KEST_DISK_DD_STATUS_DIR, 0755);
    const std::string file = std::string(KEST_DISK_DD_STATUS_DIR) + "/kestdd.sdz." + std::to_string(::getpid());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const bool wrote = ::write(fd, "1/2\n", 4) == 4;
    ::close(fd);
    int pid = 0;
    const int r = KESTDiskDDStatusFileGet("/dev/sdz", nullptr, 0, &pid);
    ::unlink(file.c_str());
    return wrote && r == 0 && pid == ::getpid() ? 0 : 2;
}

int report_edit() {
    if (KLIBCFileSetKeyValue("/tmp/ddns.status", "NoIP", "good", KLIB_FILE_FMT_QUOTED) < 0) return 1;
    return KLIBCFileRemoveKey("/tmp/ddns.status", "NoIP") == 1 ? 0 : 2;
}

const Row kRows[] = {
    {"/tmp/lock", "/tmp/lock", file_lock, S_IFDIR, 100},
    {"/tmp/space", "/tmp/space", space_lock, S_IFDIR, 100},
    {"/tmp/bootmnt", "/tmp/bootmnt",
     [] { return kest::updt::tmp_name_claim(KEST_BOOT_MOUNT_POINT, kest::updt::TmpKind::kDirectory, 0777) ? 0 : 1; },
     S_IFDIR, 100},
    {"/tmp/update.progress", "/tmp/update.progress", [] { return UPDTProgressSet('A', 1); }, S_IFREG, 100},
    // The runners that make it are not the library's: no re-planter.
    {"/tmp/kestdd", "/tmp/kestdd", dd_status, S_IFDIR, 0},
    {"/tmp/.db.kestshare.3211", "/tmp/.db.kestshare.3211", share_lookup, S_IFREG, 20},
    {"/tmp/.db.user", "/tmp/.db.user.name.3211", [] { return KESTUserDBRebuild(); }, S_IFREG, 20},
    {"/tmp/.db.group", "/tmp/.db.group.name.3211", [] { return KESTGroupDBRebuild(); }, S_IFREG, 20},
    {"/tmp/scheduled_tasks", "/tmp/scheduled_tasks", task_list, S_IFREG, 50},
    {"/tmp/.ha.not.running", "/tmp/.ha.not.running", [] { return KESTHAIsRunning(); }, S_IFREG, 100},
    {"/tmp/ddns.status", "/tmp/ddns.status", report_edit, S_IFREG, 50},
    {"/tmp/vspace_layer.lock", "/tmp/vspace_layer.lock", layer_lock, S_IFREG, 20},
    // Rows another test attacks, or whose guard is being built elsewhere.
    {"/tmp/ddns.tmp", nullptr, nullptr, 0, 0, "tests/sdk/ddns (the trial file under a planted directory)"},
    {"/tmp/update.message", nullptr, nullptr, 0, 0, "tests/e2e/planted_tmp_sandbox_test.cpp"},
    {"/tmp/snap-origin-module-init", nullptr, nullptr, 0, 0, "the same marker maker as /tmp/.ha.not.running"},
    {"/tmp/vspace_layer.status", nullptr, nullptr, 0, 0, "the same edit as /tmp/ddns.status"},
    {"/tmp/ddns.lastupdated", nullptr, nullptr, 0, 0, "the same edit as /tmp/ddns.status"},
    {"/tmp/domain_user.pid", nullptr, nullptr, 0, 0, "the same publish as the databases"},
    {"/tmp/domain_group.pid", nullptr, nullptr, 0, 0, "the same publish as the databases"},
    {"/tmp/space/lock", nullptr, nullptr, 0, 0, "inside /tmp/space once root claimed it"},
    {"/tmp/fileindexd.sck", nullptr, nullptr, 0, 0, "left for the lead: the index socket's connect guard"},
    {"/dev/log", nullptr, nullptr, 0, 0, "left for the lead: the log socket"},
    {"key 0x09335808", nullptr, nullptr, 0, 0, "left for the lead: the boot semaphore"},
};

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path) == 0 ? 0 : -1; }

// Whatever is at path, gone (as root, nothing followed).
void clear(const char *path) { ::nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// Plants attack at path as the other user; a holder keeps what must stay
// held (a socket listening, a lock). False when it could not.
bool plant(Attack a, const char *path, std::unique_ptr<kest::test::OtherUserHolder> &holder) {
    const std::string p = path;
    switch (a) {
    case Attack::kDirectory:
        return kest::test::as_other_user([&] { return kest::test::plant_dirs({p}) ? 0 : 1; }) == 0;
    case Attack::kFile:
        return kest::test::as_other_user([&] {
                   const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
                   const bool ok = fd >= 0 && ::write(fd, "planted\n", 8) == 8;
                   if (fd >= 0) ::close(fd);
                   return ok ? 0 : 1;
               }) == 0;
    case Attack::kLink:
        return kest::test::as_other_user([&] { return ::symlink(kDecoy, path) == 0 ? 0 : 1; }) == 0;
    case Attack::kFifo:
        return kest::test::as_other_user([&] { return ::mkfifo(path, 0666) == 0 ? 0 : 1; }) == 0;
    case Attack::kSocket:
        holder = std::make_unique<kest::test::OtherUserHolder>([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
            return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0
                       ? 0
                       : 1;
        });
        return holder->result() == 0;
    case Attack::kHeldFlock:
        holder = std::make_unique<kest::test::OtherUserHolder>([&] {
            const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 0 : 1;
        });
        return holder->result() == 0;
    }
    return false;
}

// A process of the other user's, on whichever core is free, that makes the
// name again the moment it is free, a directory and a file in turn, and
// leaves each where it is, until it is stopped (or its parent goes).
class Replanter {
public:
    explicit Replanter(const char *path) {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent || !kest::test::become_other_user()) kest::exit_child(1);
        bool dir = true;
        for (unsigned long i = 0; i < 2000000000UL; ++i) {
            int fd = -1;
            if (dir ? ::mkdir(path, 0777) == 0 : (fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666)) >= 0) {
                if (fd >= 0) ::close(fd);
                dir = !dir;
            }
        }
        kest::exit_child(0);
    }
    ~Replanter() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Replanter(const Replanter &) = delete;
    Replanter &operator=(const Replanter &) = delete;
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

bool decoy_untouched() {
    struct stat st {};
    char text[64] = {};
    const int fd = ::open(kDecoy, O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) ::close(fd);
    return ::lstat(kDecoy, &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0600 && n > 0 &&
           std::strcmp(text, kDecoyText) == 0;
}

bool roots(const char *path, mode_t kind) {
    struct stat st {};
    if (kind == 0) return true;
    return ::lstat(path, &st) == 0 && (st.st_mode & S_IFMT) == kind && st.st_uid == 0;
}

// How long one operation may take: a hang on a plant runs into it.
constexpr auto kLimit = std::chrono::seconds(5);

// The row against every attack and the re-planter, as root in the sandbox:
// 0, or the line of the first check that failed (what failed on stderr).
int attack_row(const Row &row) {
    clear(row.path);
    const int expected = row.op();
    REQUIRE(roots(row.path, row.kind));
    for (const auto &a : kAttacks) {
        std::fprintf(stderr, "%s against %s\n", row.name, a.what);
        clear(row.path);
        std::unique_ptr<kest::test::OtherUserHolder> holder;
        REQUIRE(plant(a.attack, row.path, holder));
        const auto began = std::chrono::steady_clock::now();
        const int got = row.op();
        REQUIRE(std::chrono::steady_clock::now() - began < kLimit);
        REQUIRE(got == expected);
        REQUIRE(decoy_untouched());
        REQUIRE(roots(row.path, row.kind));
    }
    if (row.trials == 0) return 0;
    std::fprintf(stderr, "%s against the re-planter\n", row.name);
    int lost = 0;
    {
        const Replanter replanter(row.path);
        REQUIRE(replanter.running());
        for (int t = 0; t < row.trials; ++t) {
            // Root's own name is root's to remove; the re-planter takes
            // it at once.
            clear(row.path);
            const auto began = std::chrono::steady_clock::now();
            const int got = row.op();
            REQUIRE(std::chrono::steady_clock::now() - began < kLimit);
            if (got != expected || !roots(row.path, row.kind)) ++lost;
        }
    }
    std::fprintf(stderr, "%s: lost %d of %d\n", row.name, lost, row.trials);
    REQUIRE(lost == 0);
    REQUIRE(decoy_untouched());
    return 0;
}

}  // namespace

class SharedNames : public ShareSandboxBase {
protected:
    void prepare_sandbox() override {
        ShareSandboxBase::prepare_sandbox();
        if (HasFatalFailure()) return;
        sb().write(kDecoy, kDecoyText, 0600);
        sb().write("/etc/kestinfo.conf", "runsamba=no\nrunha=no\n");
        conf(share_section("a", "/volume1/a"));
        sb().mkdir("/usr/kest/etc", 0755);
        sb().write(KEST_SCHED_STORE_MASTER,
                   "[1]\nid=1\nname=nightly\nrun hour=3\nrun min=15\napp=KEST.App\napp name=\naction=\n"
                   "cmd=dHJ1ZQ==\nstate=enabled\ntype=weekly\nweek=0100000\nowner=1026\n",
                   0644);
        sb().write("/etc/crontab", "# table\n", 0644);
    }
};

// Every row whose guard takes a name (publish, claim, edit, lock) is
// attacked here or says who attacks it.
TEST_F(SharedNames, EveryTakingRowIsAttacked) {
    for (const kest::shared::Name &n : kest::shared::kNames) {
        using G = kest::shared::Guard;
        if (n.guard != G::kPublish && n.guard != G::kClaim && n.guard != G::kEdit && n.guard != G::kLock &&
            n.guard != G::kConnect && n.guard != G::kSemaphore && n.guard != G::kLogSocket)
            continue;
        const bool listed = std::any_of(std::begin(kRows), std::end(kRows),
                                        [&](const Row &r) { return std::string(r.name) == n.name; });
        EXPECT_TRUE(listed) << n.name;
    }
    for (const Row &r : kRows) {
        const bool in_table = std::any_of(std::begin(kest::shared::kNames), std::end(kest::shared::kNames),
                                          [&](const kest::shared::Name &n) { return std::string(r.name) == n.name; });
        EXPECT_TRUE(in_table) << r.name;
    }
}

TEST_F(SharedNames, EveryRowTakesItsNameWhateverTheUserPlanted) {
    for (const Row &row : kRows) {
        if (!row.op) continue;
        SCOPED_TRACE(row.name);
        const auto r = sb().call([&row] { return attack_row(row); }, 300);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value << "\n" << r.err;
    }
}
