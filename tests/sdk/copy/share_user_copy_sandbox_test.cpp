// A share's own user (uid 1025, group users) against the tree copy: while
// root is inside a folder of theirs, they swap it for a link to a folder of
// root's, or put FIFOs where the next files were. The swap comes at a fixed
// point, the copy's first progress report (the first file's data written),
// so every run meets the same moment. Nothing outside the share is read,
// written or removed, and nothing waits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "dir_copy_fixture.hpp"
#include "kestcopy.h"
#include "kestcore.h"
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

}  // namespace
