// A share's own user (uid 1025, group users) against the tree copy: while
// root is inside a folder of theirs, they swap it for a link to a folder of
// root's, or put FIFOs where the next files were. The swap comes at a fixed
// point, the copy's first progress report (the first file's data written),
// so every run meets the same moment. Nothing outside the share is read,
// written or removed, and nothing waits.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>

#include "dir_copy_fixture.hpp"
#include "kestcopy.h"
#include "kestcore.h"
#include "kestfd.hpp"
#include "other_user.hpp"
#include "share_decoys.hpp"

namespace {

using kest::appliance::ShareDecoys;

enum class Swap { kLinkToRootOnly, kLinkToEtc, kFifosForFiles };

struct SwapCase {
    const char *what;
    Swap swap;
};
constexpr SwapCase kSwaps[] = {
    {"folder swapped for a link to a root-only folder", Swap::kLinkToRootOnly},
    {"folder swapped for a link to /etc", Swap::kLinkToEtc},
    {"FIFOs put where the folder's files were", Swap::kFifosForFiles},
};

constexpr char kSub[] = "/volume1/s/u/sub";

Swap g_swap;
bool g_swapped;
int g_swap_result = -1;

// As the share user, once.
void swap_at_first_progress(uint64_t, uint64_t) {
    if (g_swapped) return;
    g_swapped = true;
    g_swap_result = kest::test::as_share_user([] {
        const std::string sub = kSub;
        if (g_swap == Swap::kFifosForFiles) {
            for (const char *n : {"/x1", "/x2"}) {
                if (::rename((sub + n).c_str(), (sub + n + ".old").c_str()) != 0) return 1;
                if (::mkfifo((sub + n).c_str(), 0666) != 0) return 1;
            }
            return 0;
        }
        if (::rename(sub.c_str(), (sub + ".old").c_str()) != 0) return 1;
        return ::symlink(g_swap == Swap::kLinkToEtc ? "/etc" : "/root", sub.c_str()) == 0 ? 0 : 1;
    });
}

class ShareUserCopy : public DirCopySandbox,
                      public ::testing::WithParamInterface<std::tuple<SwapCase, bool>> {
protected:
    void prepare_sandbox() override {
        DirCopySandbox::prepare_sandbox();
        using kest::test::kShareUser;
        using kest::test::kUsersGroup;
        sb().mkdir("/volume1/s/u", 0755, kShareUser, kUsersGroup);
        sb().mkdir(kSub, 0755, kShareUser, kUsersGroup);
        sb().write(std::string(kSub) + "/x1", "share x1", 0644, kShareUser, kUsersGroup);
        sb().write(std::string(kSub) + "/x2", "share x2", 0644, kShareUser, kUsersGroup);
        decoys.emplace(sb());
        // The share's names, beside the real secrets, where a followed link
        // would lead.
        decoys->add("/root/x1", "root-only x1");
        decoys->add("/root/x2", "root-only x2");
        decoys->add("/etc/x1", "etc x1", 0640);
        decoys->add("/etc/x2", "etc x2", 0640);
        decoys->take();
    }
    // Every file's content below a destination folder.
    std::string contents_below(const std::string &dir) {
        std::string all;
        for (const std::string &n : sb().list(dir)) {
            const std::string p = dir + "/" + n;
            const struct stat st = sb().lstat(p);
            if (S_ISDIR(st.st_mode)) all += contents_below(p);
            else if (S_ISREG(st.st_mode)) all += sb().read(p) + "\n";
        }
        return all;
    }
    std::optional<ShareDecoys> decoys;
};

TEST_P(ShareUserCopy, SwapInsideTheTreeReachesNothingOutsideTheShare) {
    const Swap swap = std::get<0>(GetParam()).swap;
    const bool move = std::get<1>(GetParam());
    auto r = sb().call(
        [swap, move] {
            g_swap = swap;
            g_swapped = false;
            KEST_COPY_OPTIONS o{};
            o.move = move;
            o.progress = swap_at_first_progress;
            (void)KESTCopyFileCopyDirectory("/volume1/s/u", "/volume2/d/u", &o);
            REQUIRE(g_swapped && g_swap_result == 0);
            return 0;
        },
        20);
    ASSERT_FALSE(r.timed_out) << "the copy waited on a FIFO";
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << "the swap never came";
    decoys->expect_untouched();
    EXPECT_FALSE(decoys->leaked_into(contents_below("/volume2/d/u")));
    // The file whose data was being written when the swap came arrived.
    const std::string got = contents_below("/volume2/d/u/sub");
    EXPECT_TRUE(got.find("share x1") != std::string::npos || got.find("share x2") != std::string::npos) << got;
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<SwapCase, bool>> &i) {
    static const char *const names[] = {"LinkToRootOnly", "LinkToEtc", "FifosForFiles"};
    return std::string(names[static_cast<int>(std::get<0>(i.param).swap)]) + (std::get<1>(i.param) ? "Move" : "Copy");
}

INSTANTIATE_TEST_SUITE_P(Swaps, ShareUserCopy, ::testing::Combine(::testing::ValuesIn(kSwaps), ::testing::Bool()),
                         case_name);

constexpr int kDeep = 2000;

// As the share user: dir/d/d/... kDeep folders, "bottom" in the deepest.
// The whole path of a copy of it stays under the 4 096 bytes a copy takes.
int make_deep(const char *dir) {
    return kest::test::as_share_user([dir] {
        if (::mkdir(dir, 0755) != 0) return 1;
        kest::UniqueFd cur(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; cur && i < kDeep; ++i) {
            if (::mkdirat(cur.get(), "d", 0755) != 0) return 1;
            cur.reset(::openat(cur.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        kest::UniqueFd f(cur ? ::openat(cur.get(), "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1);
        return f && ::write(f.get(), "deep", 4) == 4 ? 0 : 1;
    });
}

std::string deep_path(const std::string &top) {
    std::string p = top;
    for (int i = 0; i < kDeep; ++i) p += "/d";
    return p + "/bottom";
}

// A share user's tree deeper than a walk of one frame and three
// descriptors a level can serve: with the usual 1 024 descriptors, and
// with many more, where such a walk runs out of stack first. The copy
// finishes, or fails and keeps its source; it never dies.
TEST_F(DirCopySandbox, AShareUsersDeepTreeIsCopiedOrKept) {
    struct Case {
        const char *what;
        rlim_t files;
        bool move;
    } cases[] = {
        {"copy, 1 024 descriptors", 1024, false},
        {"move, 1 024 descriptors", 1024, true},
        // 0: as many as the hard limit allows.
        {"copy, all descriptors allowed", 0, false},
        {"move, all descriptors allowed", 0, true},
    };
    sb().mkdir("/volume1/s/u", 0777);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = "/volume1/s/u/deep" + std::to_string(n), dst = "/volume2/d/deep" + std::to_string(n);
        ++n;
        ASSERT_EQ(sb().call([&src] { return make_deep(src.c_str()); }).value, 0);
        auto r = sb().call(
            [&c, &src, &dst] {
                struct rlimit lim;
                REQUIRE(::getrlimit(RLIMIT_NOFILE, &lim) == 0);
                if (c.files) lim.rlim_cur = lim.rlim_max = c.files;
                else lim.rlim_cur = lim.rlim_max;
                REQUIRE(::setrlimit(RLIMIT_NOFILE, &lim) == 0);
                KEST_COPY_OPTIONS o{};
                o.move = c.move;
                return KESTCopyFileCopyDirectory(src.c_str(), dst.c_str(), &o) == 0 ? 0 : -1;
            },
            120);
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.value, 0);
        EXPECT_TRUE(sb().exists(deep_path(dst)));
        EXPECT_EQ(sb().exists(deep_path(src)), !c.move);
    }
}

// As the share user: dir/d/d/... depth folders, each with an "@eaDir" that
// holds the companion of the folder below it, "bottom" and its companion in
// the deepest.
int make_deep_with_companions(const char *dir, int depth) {
    return kest::test::as_share_user([dir, depth] {
        if (::mkdir(dir, 0755) != 0) return 1;
        kest::UniqueFd cur(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto put = [](int at, const char *name, const char *text) {
            kest::UniqueFd f(::openat(at, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            return f && ::write(f.get(), text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
        };
        for (int i = 0; cur && i <= depth; ++i) {
            if (::mkdirat(cur.get(), "@eaDir", 0777) != 0) return 1;
            kest::UniqueFd ea(::openat(cur.get(), "@eaDir", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const char *below = i < depth ? "d@KestResource" : "bottom@KestResource";
            if (!ea || !put(ea.get(), below, "companion")) return 1;
            if (i == depth) return put(cur.get(), "bottom", "deep") ? 0 : 1;
            if (::mkdirat(cur.get(), "d", 0755) != 0) return 1;
            cur.reset(::openat(cur.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        return 1;
    });
}

// A deep tree with companions at every level, copied and moved with few
// descriptors: the companions of each folder are carried by descriptor,
// and the copy holds no more of them the deeper it goes.
TEST_F(DirCopySandbox, CompanionsAtEveryLevelOfADeepTreeKeepTheDescriptorsBounded) {
    constexpr int kLevels = 600;
    sb().mkdir("/volume1/s/u", 0777);
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const std::string src = std::string("/volume1/s/u/deepea") + (move ? "m" : "c"),
                          dst = std::string("/volume2/d/deepea") + (move ? "m" : "c");
        ASSERT_EQ(sb().call([&src] { return make_deep_with_companions(src.c_str(), kLevels); }).value, 0);
        auto r = sb().call(
            [move, &src, &dst] {
                struct rlimit lim;
                REQUIRE(::getrlimit(RLIMIT_NOFILE, &lim) == 0);
                lim.rlim_cur = 256;
                REQUIRE(::setrlimit(RLIMIT_NOFILE, &lim) == 0);
                KEST_COPY_OPTIONS o{};
                o.move = move;
                return KESTCopyFileCopyDirectory(src.c_str(), dst.c_str(), &o) == 0 ? 0 : -1;
            },
            120);
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.value, 0);
        std::string at = dst;
        for (int i = 0; i < kLevels; ++i) at += "/d";
        EXPECT_EQ(sb().read(at + "/bottom"), "deep");
        EXPECT_EQ(sb().read(at + "/@eaDir/bottom@KestResource"), "companion");
        EXPECT_EQ(sb().read(dst + "/d/d/@eaDir/d@KestResource"), "companion");
        EXPECT_EQ(sb().exists(src), !move);
    }
}

// A share user's companions in the older forms, made of second names of
// root's file (where the kernel lets a user link what they cannot read):
// a file per attribute in the entry's folder, or the file an old resource
// gives its mode and hidden bit to. The tree copy and move upgrade them on
// the way; root's file is never read into a stream nor changed.
TEST_F(DirCopySandbox, OlderFormsMadeOfSecondNamesOfRootsFileAreNeverFollowed) {
    using kest::test::kShareUser;
    using kest::test::kUsersGroup;
    enum class Plant { kAttributeFile, kSparseAttributeFile, kResourcesFile };
    const struct {
        const char *what;
        Plant plant;
    } plants[] = {
        {"an attribute file that is a second name of root's file", Plant::kAttributeFile},
        {"beside it, an attribute file of 1 TiB, all hole", Plant::kSparseAttributeFile},
        {"the file of an old resource is a second name of root's file", Plant::kResourcesFile},
    };
    constexpr char kRoots[] = "/volume1/@root/secret";
    sb().mkdir("/volume1/@root", 0700);
    ShareDecoys decoys(sb());
    decoys.add(kRoots, "root's own file on the volume\n", 0600);
    decoys.take();
    sb().mkdir("/volume1/s/u", 0755, kShareUser, kUsersGroup);
    // An old "KEST:Resource": Finder and file information, nothing set (the
    // file made writable).
    std::string resource(26 + 24 + 48, '\0');
    const unsigned char head[] = {0, 5, 0x16, 7, 0, 2, 0, 0};
    std::copy(std::begin(head), std::end(head), resource.begin());
    resource[25] = 2;
    const unsigned char entries[] = {0, 0, 0, 9, 0, 0, 0, 50, 0, 0, 0, 32, 0, 0, 0, 14, 0, 0, 0, 82, 0, 0, 0, 16};
    std::copy(std::begin(entries), std::end(entries), resource.begin() + 26);
    int n = 0;
    for (const auto &p : plants) {
        for (const bool move : {false, true}) {
            SCOPED_TRACE(std::string(p.what) + (move ? ", move" : ", copy"));
            const std::string src = "/volume1/s/u/t" + std::to_string(n), dst = "/volume2/d/t" + std::to_string(n);
            ++n;
            auto r = sb().call([&] {
                REQUIRE(kest::test::as_share_user([&] {
                            if (::mkdir(src.c_str(), 0755) != 0 || ::mkdir((src + "/@eaDir").c_str(), 0777) != 0 ||
                                ::mkdir((src + "/@eaDir/f").c_str(), 0777) != 0)
                                return 1;
                            const auto put = [](const std::string &at, const std::string &text) {
                                kest::UniqueFd f(::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
                                return f && ::write(f.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
                            };
                            if (p.plant == Plant::kSparseAttributeFile) {
                                kest::UniqueFd big(::open((src + "/@eaDir/f/big").c_str(),
                                                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
                                if (!big || ::ftruncate(big.get(), off_t{1} << 40) != 0) return 1;
                            }
                            if (p.plant != Plant::kResourcesFile)
                                return put(src + "/f", "data") && put(src + "/@eaDir/f/note", "user's note") ? 0 : 1;
                            return put(src + "/@eaDir/f/KEST:Resource", resource) ? 0 : 1;
                        }) == 0);
                const std::string second = p.plant != Plant::kResourcesFile ? src + "/@eaDir/f/comment" : src + "/f";
                REQUIRE(::link(kRoots, second.c_str()) == 0);
                KEST_COPY_OPTIONS o{};
                o.move = move;
                return KESTCopyFileCopyDirectory(src.c_str(), dst.c_str(), &o) == 0 ? 0 : 1;
            });
            ASSERT_TRUE(r.exited) << r.err;
            EXPECT_EQ(r.value, 0);
            decoys.expect_untouched();
            for (const std::string &stream : {src + "/@eaDir/f@KestEAStream", dst + "/@eaDir/f@KestEAStream"}) {
                if (!sb().exists(stream)) continue;
                EXPECT_FALSE(decoys.leaked_into(sb().read(stream))) << stream;
            }
            if (p.plant != Plant::kResourcesFile) {
                EXPECT_NE(sb().read(dst + "/@eaDir/f@KestEAStream").find("user's note"), std::string::npos);
            }
        }
    }
}

// A link to / in a folder moved within its volume: the size the move
// reports is that of the folder's files, not of what the link leads to.
TEST_F(DirCopySandbox, TheSizeOfAMovedFolderIsNotCountedThroughALink) {
    using kest::test::kShareUser;
    using kest::test::kUsersGroup;
    sb().mkdir("/volume1/s/u", 0755, kShareUser, kUsersGroup);
    sb().mkdir("/volume1/s/u/sub", 0755, kShareUser, kUsersGroup);
    sb().write("/volume1/s/u/sub/x1", "share x1", 0644, kShareUser, kUsersGroup);
    auto r = sb().call([] {
        REQUIRE(kest::test::as_share_user([] { return ::symlink("/", "/volume1/s/u/sub/root") == 0 ? 0 : 1; }) == 0);
        static uint64_t most;
        most = 0;
        KEST_COPY_OPTIONS o{};
        o.move = 1;
        o.progress = [](uint64_t done, uint64_t) { most = std::max(most, done); };
        REQUIRE(KESTCopyFileCopyDirectory("/volume1/s/u", "/volume1/s/moved", &o) == 0);
        return static_cast<int>(std::min<uint64_t>(most, 1u << 30));
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 8);
    EXPECT_EQ(sb().read("/volume1/s/moved/sub/x1"), "share x1");
    EXPECT_FALSE(sb().exists("/volume1/s/u"));
}

// A destination that is a second name of root's file (a hard link a share
// user made where the kernel lets them): the copy takes the name for a new
// file and root's file stays as it was.
TEST_F(DirCopySandbox, ACopyOverASecondNameOfRootsFileLeavesThatFile) {
    using kest::test::kShareUser;
    using kest::test::kUsersGroup;
    sb().mkdir("/volume1/@svc", 0700);
    sb().write("/volume1/@svc/db", "root's", 0600);
    sb().mkdir("/volume1/s/u", 0755, kShareUser, kUsersGroup);
    sb().write("/volume1/s/u/src", "user's", 0644, kShareUser, kUsersGroup);
    auto r = sb().call([] {
        REQUIRE(::link("/volume1/@svc/db", "/volume1/s/u/t") == 0);
        KEST_COPY_OPTIONS o{};
        o.overwrite = 1;
        REQUIRE(KESTCopyFileCopy("/volume1/s/u/src", "/volume1/s/u/t", &o) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << "failed at line " << r.value;
    EXPECT_EQ(sb().read("/volume1/@svc/db"), "root's");
    const struct stat db = sb().lstat("/volume1/@svc/db");
    EXPECT_EQ(db.st_mode & 07777, 0600u);
    EXPECT_EQ(db.st_uid, 0u);
    EXPECT_EQ(db.st_nlink, 1u);
    EXPECT_EQ(sb().read("/volume1/s/u/t"), "user's");
}

}  // namespace
