// A share moved to another volume holding what its own user (uid 1025,
// group users) put there besides files and folders: links (to root's
// files outside, to names inside, to nothing), FIFOs, a FIFO where a
// metadata companion goes, a socket. Links and FIFOs arrive as what they
// are, never followed; what cannot arrive keeps the source and fails the
// move; nothing waits; nothing outside changes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "kestcopy.h"
#include "kestcore.h"
#include "kestfd.hpp"
#include "kestshare.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "share_decoys.hpp"
#include "space_map_fixture.hpp"

namespace {

using kest::appliance::ShareDecoys;
using kest::test::kShareUser;
using kest::test::kUsersGroup;
namespace sm = kest::testing::space_map;

constexpr std::size_t kMiB = 1u << 20;

std::vector<std::pair<std::string, int>> g_errors;
void on_error(const char *path, int code) { g_errors.emplace_back(path, code); }

struct MoveCase {
    const char *name;
    int step;
};
constexpr MoveCase kMoves[] = {
    {"ThroughTmp", KEST_SHARE_MOVE_ALL},
    {"Direct", KEST_SHARE_MOVE_DIRECT},
};

class ShareMoveShareUser : public kest::appliance::SandboxTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", sm::kPorts);
        sb().write(sm::kPath, sm::file(sm::md_space("/dev/md2", "/volume1") + sm::md_space("/dev/md3", "/volume2")));
        sb().tmpfs("/volume1", 16 * kMiB, "/dev/md2");
        sb().ext4("/dev/md3", 32 * kMiB);
        sb().mount_image("/dev/md3", "/volume2");
        sb().standin("/usr/kest/bin/kestacltool");
        sb().standin("/usr/kest/bin/kestindex");
        sb().mkdir("/volume1/music", 0777);
        sb().mkdir("/volume1/music/sub", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/music/a", "alpha", 0644, kShareUser, kUsersGroup);
        sb().write("/volume1/music/sub/b", "beta", 0600, kShareUser, kUsersGroup);
        decoys.emplace(sb());
        decoys->take();
    }
    // What the user makes in their share, as themselves.
    void as_user(const std::function<int()> &fn) {
        auto r = sb().call([&fn] { return kest::test::as_share_user(fn); });
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.value, 0);
    }
    void links_and_fifos() {
        as_user([] {
            return ::symlink(ShareDecoys::kShadow, "/volume1/music/shadow") == 0 &&
                           ::symlink("a", "/volume1/music/rel") == 0 &&
                           ::symlink("../no/such/place", "/volume1/music/sub/dangling") == 0 &&
                           ::symlink("/etc", "/volume1/music/etc") == 0 &&
                           ::mkfifo("/volume1/music/pipe", 0640) == 0 && ::mkfifo("/volume1/music/sub/pipe", 0600) == 0
                       ? 0
                       : 1;
        });
    }
    int move(int step, int keepOwner = 1) {
        auto r = sb().call(
            [step, keepOwner] {
                KEST_COPY_OPTIONS o{};
                o.keepOwner = keepOwner;
                o.move = 1;
                o.onError = on_error;
                g_errors.clear();
                const int rc = KESTShareMove("/volume1/music", "/volume2/music", step, &o) == 0 ? 0 : KLIBCErrorGet();
                // What the copy told the caller, for the parent to see.
                for (const auto &[path, code] : g_errors) std::printf("onError %s 0x%04X\n", path.c_str(), code);
                std::fflush(stdout);
                return rc;
            },
            30);
        EXPECT_FALSE(r.timed_out) << "the move waited";
        EXPECT_TRUE(r.exited);
        told = r.out;
        return r.value;
    }
    // Room left on the destination volume: a file of root's outside every
    // share takes the rest.
    void leave_room(std::size_t bytes) {
        auto r = sb().call([bytes] {
            struct statvfs v {};
            REQUIRE(::statvfs("/volume2", &v) == 0);
            const std::uint64_t avail = static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
            REQUIRE(avail > bytes);
            const int fd = ::open("/volume2/filler", O_WRONLY | O_CREAT | O_EXCL, 0600);
            REQUIRE(fd >= 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(avail - bytes)) == 0);
            ::close(fd);
            return 0;
        });
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.value, 0);
    }
    // A file of the user's: size bytes, data only in [at, at + data).
    void sparse_file(const std::string &path, off_t size, off_t at, std::size_t data) {
        as_user([&] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            const std::string bytes(data, 'r');
            const bool ok = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(data) &&
                            ::ftruncate(fd, size) == 0;
            if (fd >= 0) ::close(fd);
            return ok ? 0 : 1;
        });
    }
    std::string told;  // what the copy told onError, a line each
    std::optional<ShareDecoys> decoys;
};

TEST_P(ShareMoveShareUser, LinksAndFifosArriveAsWhatTheyAre) {
    links_and_fifos();
    ASSERT_EQ(move(GetParam().step), 0);
    decoys->expect_untouched();
    EXPECT_FALSE(sb().exists("/volume1/music"));
    EXPECT_EQ(sb().list("/volume2/music"),
              (std::vector<std::string>{"a", "etc", "pipe", "rel", "shadow", "sub"}));
    EXPECT_EQ(sb().list("/volume2/music/sub"), (std::vector<std::string>{"b", "dangling", "pipe"}));
    auto r = sb().call([] {
        char buf[64];
        const auto target = [&buf](const char *p) {
            const ssize_t n = ::readlink(p, buf, sizeof buf - 1);
            buf[n < 0 ? 0 : n] = '\0';
            return std::string(buf);
        };
        REQUIRE(target("/volume2/music/shadow") == ShareDecoys::kShadow);
        REQUIRE(target("/volume2/music/rel") == "a");
        REQUIRE(target("/volume2/music/sub/dangling") == "../no/such/place");
        REQUIRE(target("/volume2/music/etc") == "/etc");
        struct stat st;
        REQUIRE(::lstat("/volume2/music/shadow", &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid == kShareUser);
        REQUIRE(::lstat("/volume2/music/pipe", &st) == 0 && S_ISFIFO(st.st_mode) && (st.st_mode & 07777) == 0640 &&
                st.st_uid == kShareUser && st.st_gid == kUsersGroup);
        REQUIRE(::lstat("/volume2/music/sub/pipe", &st) == 0 && S_ISFIFO(st.st_mode) && (st.st_mode & 07777) == 0600);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/music/sub/b"), "beta");
}

// A socket has nothing that could stand for it: the move fails and the
// source stays whole.
TEST_P(ShareMoveShareUser, WhatCannotArriveKeepsTheSource) {
    links_and_fifos();
    as_user([] {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", "/volume1/music/sub/sock");
        return s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 ? 0 : 1;
    });
    EXPECT_NE(move(GetParam().step), 0);
    decoys->expect_untouched();
    EXPECT_EQ(sb().read("/volume1/music/a"), "alpha");
    EXPECT_EQ(sb().read("/volume1/music/sub/b"), "beta");
    EXPECT_TRUE(S_ISSOCK(sb().lstat("/volume1/music/sub/sock").st_mode));
    EXPECT_TRUE(S_ISLNK(sb().lstat("/volume1/music/shadow").st_mode));
    EXPECT_TRUE(S_ISFIFO(sb().lstat("/volume1/music/pipe").st_mode));
    EXPECT_FALSE(sb().exists("/volume2/music"));
}

// A FIFO where a metadata companion goes: the move ends, the data arrives.
TEST_P(ShareMoveShareUser, AFifoCompanionHoldsNothing) {
    sb().mkdir("/volume1/music/@eaDir", 0777);
    as_user([] { return ::mkfifo("/volume1/music/@eaDir/a@KestResource", 0666) == 0 ? 0 : 1; });
    EXPECT_EQ(move(GetParam().step), 0);
    decoys->expect_untouched();
    EXPECT_EQ(sb().read("/volume2/music/a"), "alpha");
}

// The user nests 600 folders, deeper than a walk of three descriptors a
// level can serve with the usual 1 024 descriptors (the tree copy's own
// test goes to 2 000, where such a walk runs out of stack): the move
// arrives whole, or fails and keeps its source; it never dies.
TEST_P(ShareMoveShareUser, ADeepTreeArrivesOrStays) {
    static constexpr int kDeep = 600;
    as_user([] {
        if (::mkdir("/volume1/music/deep", 0755) != 0) return 1;
        kest::UniqueFd cur(::open("/volume1/music/deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; cur && i < kDeep; ++i) {
            if (::mkdirat(cur.get(), "d", 0755) != 0) return 1;
            cur.reset(::openat(cur.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        kest::UniqueFd f(cur ? ::openat(cur.get(), "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1);
        return f ? 0 : 1;
    });
    std::string bottom = "/deep";
    for (int i = 0; i < kDeep; ++i) bottom += "/d";
    bottom += "/bottom";
    const int step = GetParam().step;
    auto r = sb().call(
        [step] {
            const struct rlimit lim{1024, 1024};
            REQUIRE(::setrlimit(RLIMIT_NOFILE, &lim) == 0);
            KEST_COPY_OPTIONS o{};
            o.keepOwner = 1;
            o.move = 1;
            return KESTShareMove("/volume1/music", "/volume2/music", step, &o) == 0 ? 0 : -1;
        },
        300);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().exists("/volume2/music" + bottom));
    EXPECT_FALSE(sb().exists("/volume1/music"));
    decoys->expect_untouched();
}

// A companion of the user's with more data than the destination has room
// for: the move fails, the caller hears of the full volume, the source
// stays whole and nothing of the copy is left.
TEST_P(ShareMoveShareUser, ACompanionThatDoesNotFitKeepsTheSource) {
    sb().mkdir("/volume1/music/@eaDir", 0777);
    sparse_file("/volume1/music/@eaDir/a@KestResource", off_t{4} << 30, 0, 8 * kMiB);
    leave_room(2 * kMiB);
    EXPECT_EQ(move(GetParam().step), KLIB_ERR_COPY_FAILED);
    EXPECT_NE(told.find("/volume1/music/a 0x2900"), std::string::npos) << told;
    decoys->expect_untouched();
    EXPECT_EQ(sb().read("/volume1/music/a"), "alpha");
    EXPECT_EQ(sb().lstat("/volume1/music/@eaDir/a@KestResource").st_size, off_t{4} << 30);
    EXPECT_EQ(sb().lstat("/volume1/music/@eaDir/a@KestResource").st_blocks, off_t{8 * kMiB / 512});
    EXPECT_FALSE(sb().exists("/volume2/music"));
    EXPECT_FALSE(sb().exists("/volume2/@tmp/music"));
}

// A file of the user's too big for the room left: the full volume's code
// reaches the caller from the copy; the move fails as a copy that failed.
TEST_P(ShareMoveShareUser, AFullVolumeIsSaid) {
    as_user([] {
        const int fd = ::open("/volume1/music/big", O_WRONLY | O_CREAT | O_EXCL, 0644);
        const std::string bytes(6 * kMiB, 'b');
        const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) ::close(fd);
        return ok ? 0 : 1;
    });
    leave_room(3 * kMiB);
    EXPECT_EQ(move(GetParam().step), KLIB_ERR_COPY_FAILED);
    EXPECT_NE(told.find("/volume1/music/big 0x2900"), std::string::npos) << told;
    EXPECT_EQ(sb().read("/volume1/music/a"), "alpha");
    EXPECT_FALSE(sb().exists("/volume2/music"));
}

// A sparse companion costs the destination what it costs the source.
TEST_P(ShareMoveShareUser, ASparseCompanionArrivesSparse) {
    sb().mkdir("/volume1/music/@eaDir", 0777);
    sparse_file("/volume1/music/@eaDir/a@KestResource", off_t{4} << 30, 1 << 20, 65536);
    ASSERT_EQ(move(GetParam().step), 0);
    decoys->expect_untouched();
    const struct stat st = sb().lstat("/volume2/music/@eaDir/a@KestResource");
    EXPECT_EQ(st.st_size, off_t{4} << 30);
    EXPECT_LE(st.st_blocks, 2 * 65536 / 512) << "the holes were written";
    auto r = sb().call([] {
        const int fd = ::open("/volume2/music/@eaDir/a@KestResource", O_RDONLY);
        char buf[65536];
        const bool ok = fd >= 0 && ::pread(fd, buf, sizeof buf, 1 << 20) == static_cast<ssize_t>(sizeof buf) &&
                        std::string(buf, sizeof buf) == std::string(sizeof buf, 'r');
        if (fd >= 0) ::close(fd);
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

// A second name of root's 0640 file in the share (where the kernel lets a
// user link what they cannot read): the copy keeps root's owner and group,
// so group users reads it no more than before.
TEST_P(ShareMoveShareUser, ASecondNameOfAnothersFileKeepsItsOwner) {
    sb().mkdir("/volume1/@root", 0700);
    decoys->add("/volume1/@root/secret", "root's own file on the volume\n", 0640);
    decoys->take();
    auto r = sb().call([] { return ::link("/volume1/@root/secret", "/volume1/music/ln") == 0 ? 0 : 1; });
    ASSERT_EQ(r.value, 0);
    ASSERT_EQ(move(GetParam().step, 0), 0);
    decoys->expect_untouched();
    const struct stat st = sb().lstat("/volume2/music/ln");
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The user's own file goes to the default owner as before.
    EXPECT_EQ(sb().lstat("/volume2/music/a").st_uid, 1024u);
}

// What root or a system account keeps in the share (one name each): the
// copy keeps its owner and group, where the default group users could
// read what it could not before; the users' own go to the default owner.
TEST_P(ShareMoveShareUser, WhatIsNotTheShareUsersKeepsItsOwner) {
    const struct {
        const char *what;
        const char *name;
        bool folder;
        uid_t uid;
        gid_t gid;
        mode_t mode;
    } kept[] = {
        {"root's file", "root.txt", false, 0, 0, 0640},
        {"a system account's file", "daemon.txt", false, 2, 2, 0640},
        {"root's folder", "rootdir", true, 0, 0, 0750},
    };
    for (const auto &k : kept) {
        const std::string at = std::string("/volume1/music/") + k.name;
        if (k.folder) sb().mkdir(at, k.mode, k.uid, k.gid);
        else sb().write(at, "not the users'\n", k.mode, k.uid, k.gid);
    }
    ASSERT_EQ(move(GetParam().step, 0), 0);
    for (const auto &k : kept) {
        const struct stat st = sb().lstat(std::string("/volume2/music/") + k.name);
        EXPECT_EQ(st.st_uid, k.uid) << k.what;
        EXPECT_EQ(st.st_gid, k.gid) << k.what;
        EXPECT_EQ(st.st_mode & 07777, k.mode) << k.what;
    }
    const struct stat own = sb().lstat("/volume2/music/sub/b");
    EXPECT_EQ(own.st_uid, 1024u);
    EXPECT_EQ(own.st_gid, 100u);
}

INSTANTIATE_TEST_SUITE_P(Moves, ShareMoveShareUser, ::testing::ValuesIn(kMoves),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
