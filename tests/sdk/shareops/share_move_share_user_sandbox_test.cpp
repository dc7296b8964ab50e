// A share moved to another volume holding what its own user (uid 1025,
// group users) put there besides files and folders: links (to root's
// files outside, to names inside, to nothing), FIFOs, a FIFO where a
// metadata companion goes, a socket. Links and FIFOs arrive as what they
// are, never followed; what cannot arrive keeps the source and fails the
// move; nothing waits; nothing outside changes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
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
    int move(int step) {
        auto r = sb().call(
            [step] {
                KEST_COPY_OPTIONS o{};
                o.keepOwner = 1;
                o.move = 1;
                return KESTShareMove("/volume1/music", "/volume2/music", step, &o) == 0 ? 0 : KLIBCErrorGet();
            },
            30);
        EXPECT_FALSE(r.timed_out) << "the move waited";
        EXPECT_TRUE(r.exited);
        return r.value;
    }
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

INSTANTIATE_TEST_SUITE_P(Moves, ShareMoveShareUser, ::testing::ValuesIn(kMoves),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
