// A share's own user (uid 1025, group users) against the companion copies
// of KESTEACopy and EACopyAdoubleV2: at the moment root opens a companion,
// they swap it (or the destination's) for a link to root's files, or leave
// a FIFO in its place. The moment is fixed: the toolkit's open hook, or,
// where a tool would copy, a /bin/cp and /bin/mv that swap first and then
// run the real tool. Nothing outside the shares is read or written, no
// copy is opened to everyone, nothing waits, and no tool runs at all.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "ea_fixture.hpp"
#include "kestea.h"
#include "kesttree.hpp"
#include "other_user.hpp"
#include "share_decoys.hpp"

namespace {

using kest::appliance::ShareDecoys;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

enum class Op { kCopyStreams, kMoveStreams, kCopyEaDir, kFatToFat, kAppleDoubleAsIs };
enum class Plant { kSourceToShadow, kDestToSecret };

struct OpCase {
    const char *name;
    Op op;
    const char *src;  // the companion root opens first
    const char *dst;  // where it goes
};
constexpr OpCase kOps[] = {
    {"CopyStreams", Op::kCopyStreams, "/volume1/s/@eaDir/f@KestResource", "/volume2/t/@eaDir/f@KestResource"},
    {"MoveStreams", Op::kMoveStreams, "/volume1/s/@eaDir/f@KestResource", "/volume2/t/@eaDir/f@KestResource"},
    {"CopyEaDir", Op::kCopyEaDir, "/volume1/s/@eaDir/f/KESTTHUMB.jpg", "/volume2/t/@eaDir/f/KESTTHUMB.jpg"},
    {"FatToFat", Op::kFatToFat, "/volume1/usb/._f", "/volume2/usb/._f"},
    {"AppleDoubleAsIs", Op::kAppleDoubleAsIs, "/volume1/usb/._f", "/volume2/usb/._f"},
};
constexpr Plant kPlants[] = {Plant::kSourceToShadow, Plant::kDestToSecret};
// The companions a tool used to open: a FIFO in the EA directory was never
// opened, being no regular file by its listing.
constexpr OpCase kFifoOps[] = {kOps[0], kOps[1], kOps[3], kOps[4]};

constexpr char kMark[] = "/volume1/s/swapped";

// What the user does at the moment: a link in the companion's place (the
// real one kept aside), and a mark that it was done.
std::string swap_script(Plant p) {
    const std::string at = p == Plant::kSourceToShadow ? "\"$2\"" : "\"$3\"";
    const std::string to = p == Plant::kSourceToShadow ? ShareDecoys::kShadow : ShareDecoys::kSecret;
    return "if [ ! -e " + std::string(kMark) + " ]; then touch " + kMark + "; [ -e " + at + " ] && mv " + at + " " +
           at + ".old; ln -s " + to + " " + at + "; fi; ";
}

const char *g_at;
const char *g_to;

bool swap_now(const char *at, const char *to) {
    return kest::test::as_share_user([&] {
               if (::access(kMark, F_OK) == 0) return 0;
               if (::close(::open(kMark, O_WRONLY | O_CREAT, 0644)) != 0) return 1;
               (void)::rename(at, (std::string(at) + ".old").c_str());
               return ::symlink(to, at) == 0 ? 0 : 1;
           }) == 0;
}

// The toolkit opens the companion's name in its folder: swap first.
void swap_on_open(int dirfd, const char *name) {
    if (dirfd == AT_FDCWD || ::access(kMark, F_OK) == 0) return;
    const std::string at = g_at;
    if (at.substr(at.rfind('/') + 1) != name) return;
    struct stat held, want;
    if (::fstat(dirfd, &held) != 0 || ::stat(at.substr(0, at.rfind('/')).c_str(), &want) != 0 ||
        !kest::tree::same_file(held, want))
        return;
    swap_now(g_at, g_to);
}

int run_op(Op op) {
    switch (op) {
    case Op::kCopyStreams:
    case Op::kCopyEaDir:
        return KESTEACopy("/volume1/s/f", "/volume2/t/f", 0, 0, KEST_FS_EXT3, KEST_FS_EXT3, 0, 0);
    case Op::kMoveStreams:
        return KESTEACopy("/volume1/s/f", "/volume2/t/f", 1, 0, KEST_FS_EXT3, KEST_FS_EXT3, 0, 0);
    case Op::kFatToFat:
        return KESTEACopy("/volume1/usb/f", "/volume2/usb/f", 0, 0, KEST_FS_VFAT, KEST_FS_VFAT, 0, 0);
    case Op::kAppleDoubleAsIs:
        return EACopyAdoubleV2("/volume1/usb/._f", "/volume2/usb/._f", 2);
    }
    return -1;
}

// Two NAS volumes with a share each, and a FAT-like folder on each; the
// source file's companions are the share user's.
class EaShareUser : public ea_test::EaSandbox {
protected:
    void prepare_sandbox() override {
        EaSandbox::prepare_sandbox();
        sb().tmpfs("/volume2", 16u << 20);
        sb().mkdir("/volume2/t", 0777);
        for (const char *d : {"/volume1/usb", "/volume2/usb"}) sb().mkdir(d, 0777);
        sb().write("/volume1/s/f", "data", 0644, kShareUser, kUsersGroup);
        sb().write("/volume1/usb/f", "data", 0644, kShareUser, kUsersGroup);
        sb().write("/volume1/usb/._f", "apple double of the user's", 0600, kShareUser, kUsersGroup);
        for (const char *d : {"/volume1/s/@eaDir", "/volume2/t/@eaDir"}) sb().mkdir(d, 0777);
        decoys.emplace(sb());
        decoys->take();
    }
    void streams() {
        sb().write("/volume1/s/@eaDir/f@KestResource", "resource of the user's", 0644, kShareUser, kUsersGroup);
        sb().write("/volume1/s/@eaDir/f@KestEAStream", "stream of the user's", 0644, kShareUser, kUsersGroup);
    }
    // A name the attribute upgrade leaves in the EA directory (it gathers
    // the others into the stream).
    void ea_dir() {
        sb().mkdir("/volume1/s/@eaDir/f", 0777, kShareUser, kUsersGroup);
        sb().write("/volume1/s/@eaDir/f/KESTTHUMB.jpg", "thumbnail of the user's", 0600, kShareUser, kUsersGroup);
    }
    void layout(Op op) {
        if (op == Op::kCopyEaDir) ea_dir();
        else if (op == Op::kCopyStreams || op == Op::kMoveStreams) streams();
    }
    // Every file's content below a folder.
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

class EaSwap : public EaShareUser, public ::testing::WithParamInterface<std::tuple<OpCase, Plant>> {};

TEST_P(EaSwap, CompanionSwappedAtItsOpenLeadsNowhereOutside) {
    const OpCase c = std::get<0>(GetParam());
    const Plant p = std::get<1>(GetParam());
    layout(c.op);
    const std::string script = swap_script(p);
    for (const char *tool : {"cp", "mv"}) {
        const std::string real = sb().real_tool_aside(std::string("/bin/") + tool);
        kest::appliance::StandIn s;
        s.script = script + "exec " + real + " \"$@\"";
        sb().standin(std::string("/bin/") + tool, s);
    }
    auto r = sb().call(
        [c, p] {
            g_at = p == Plant::kSourceToShadow ? c.src : c.dst;
            g_to = p == Plant::kSourceToShadow ? ShareDecoys::kShadow : ShareDecoys::kSecret;
            kest::test::set_tree_open_hook(swap_on_open);
            (void)run_op(c.op);
            kest::test::set_tree_open_hook({});
            REQUIRE(::access(kMark, F_OK) == 0);
            return 0;
        },
        20);
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << "the swap never came";
    decoys->expect_untouched();
    const std::string arrived = contents_below("/volume2");
    EXPECT_FALSE(decoys->leaked_into(arrived)) << arrived;
    EXPECT_TRUE(sb().calls("/bin/cp").empty());
    EXPECT_TRUE(sb().calls("/bin/mv").empty());
}

INSTANTIATE_TEST_SUITE_P(Plants, EaSwap, ::testing::Combine(::testing::ValuesIn(kOps), ::testing::ValuesIn(kPlants)),
                         [](const auto &i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == Plant::kSourceToShadow ? "SourceToShadow"
                                                                                    : "DestToSecret");
                         });

// A FIFO where a companion was: every copy goes on and ends.
class EaFifo : public EaShareUser, public ::testing::WithParamInterface<OpCase> {};

TEST_P(EaFifo, AFifoCompanionHoldsNothing) {
    const OpCase c = GetParam();
    layout(c.op);
    sb().remove(c.src);
    const std::string src = c.src;
    auto plant = sb().call([src] {
        return kest::test::as_share_user([&] { return ::mkfifo(src.c_str(), 0666) == 0 ? 0 : 1; });
    });
    ASSERT_EQ(plant.value, 0);
    auto r = sb().call([c] { return run_op(c.op) < -1 ? 1 : 0; }, 20);
    ASSERT_FALSE(r.timed_out) << "the copy waited on the FIFO";
    ASSERT_TRUE(r.exited);
    decoys->expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(Companions, EaFifo, ::testing::ValuesIn(kFifoOps),
                         [](const auto &i) { return std::string(i.param.name); });

// The carried companion keeps its own permission bits: the user's private
// thumbnail is not opened to everyone.
TEST_F(EaShareUser, CarriedCompanionKeepsItsMode) {
    ea_dir();
    auto r = sb().call([] { return run_op(Op::kCopyEaDir); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/t/@eaDir/f/KESTTHUMB.jpg"), "thumbnail of the user's");
    EXPECT_EQ(sb().lstat("/volume2/t/@eaDir/f/KESTTHUMB.jpg").st_mode & 07777, 0600);
}

// No fixed moment: the user swaps the companion back and forth for a
// bounded number of rounds while root copies it again and again.
TEST_F(EaShareUser, RenameLoopNeverCarriesRootsFile) {
    ea_dir();
    auto r = sb().call(
        [] {
            const pid_t loop = ::fork();
            if (loop == 0) {
                if (!kest::test::become_share_user()) kest::exit_child(2);
                const char *at = "/volume1/s/@eaDir/f/KESTTHUMB.jpg", *aside = "/volume1/s/@eaDir/f/KESTTHUMB.jpg.real";
                for (int i = 0; i < 20000; ++i) {
                    if (::rename(at, aside) != 0 || ::symlink(ShareDecoys::kShadow, at) != 0 || ::unlink(at) != 0 ||
                        ::rename(aside, at) != 0)
                        kest::exit_child(1);
                }
                kest::exit_child(0);
            }
            for (int i = 0; i < 20; ++i) {
                const std::string dst = "/volume2/t/f" + std::to_string(i);
                (void)KESTEACopy("/volume1/s/f", dst.c_str(), 0, 0, KEST_FS_EXT3, KEST_FS_EXT3, 0, 0);
            }
            int status = 0;
            REQUIRE(::waitpid(loop, &status, 0) == loop);
            REQUIRE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            return 0;
        },
        60);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    decoys->expect_untouched();
    EXPECT_FALSE(decoys->leaked_into(contents_below("/volume2")));
}

// A second name of root's own file planted where the conversion from
// native attributes writes a stream (a hard link, where the kernel lets a
// user link what they cannot read): root's file is neither truncated nor
// written, and the stream arrives as a file of its own.
TEST_F(EaShareUser, AStreamsSecondNameLeadsToNoOnesFile) {
    struct Case {
        const char *stream, *attr;
    };
    static const Case cases[] = {
        {"/volume2/t/@eaDir/f@KestEAStream", "note"},
        {"/volume2/t/@eaDir/f@KestResource", "com.apple.FinderInfo"},
    };
    sb().mkdir("/volume2/@root", 0700);
    decoys->add("/volume2/@root/secret", "root's own file on the volume\n");
    decoys->take();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stream);
        const std::string stream = c.stream, attr = c.attr;
        auto r = sb().call([stream, attr] {
            REQUIRE(::link("/volume2/@root/secret", stream.c_str()) == 0);
            REQUIRE(KESTEAXattrSet("/volume1/s/f", attr.c_str(), "12345678901234567890123456789012", 32, 0) == 0);
            REQUIRE(KESTEAXattrToStreams("/volume1/s/f", "/volume2/t/f") == 0);
            struct stat st;
            REQUIRE(::lstat(stream.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1);
            REQUIRE(::unlink(stream.c_str()) == 0);
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        decoys->expect_untouched();
    }
}

}  // namespace
