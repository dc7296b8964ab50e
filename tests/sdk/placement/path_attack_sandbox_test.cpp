// Every public operation that takes a path, run by root at each place a
// share's user (uid 1025, group users) writes: a share on an internal
// volume, a share on a USB volume whose root is that user's, a home reached
// through /var/services/homes. At the path the operation is given the user
// has planted a link (at the last component or a middle one, to a decoy
// file or folder of root's), a FIFO, a socket or a sparse file of 1 TiB, or
// swaps a folder for a link the moment root first opens a path there.
// Whatever each operation answers, root's decoys keep their modes, owners,
// contents and attributes, nothing outside the place goes, and nothing
// hangs past the bound. Every such operation has a row here or a reason in
// path_operations.hpp; PathOperations.EveryOneHasARowOrAReason (tests/util)
// holds both to the public headers.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "kestbackup.h"
#include "kestcopy.h"
#include "kestcore.h"
#include "kestea.h"
#include "kestfs.h"
#include "kesttree.hpp"
#include "other_user.hpp"
#include "path_operations.hpp"
#include "sandbox_fixture.hpp"
#include "share_decoys.hpp"

using kest::appliance::ShareDecoys;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

namespace {

constexpr char kDecoyDir[] = "/etc/rt-decoy";
constexpr char kDecoyFile[] = "/etc/rt-decoy/t";
constexpr int kBoundSeconds = 20;

struct Place {
    const char *name;
    const char *dir;  // the user's folder where the plants go
};
constexpr Place kPlaces[] = {
    {"InternalShare", "/volume1/s/u"},
    {"UsbShare", "/volumeUSB1/usbshare/u"},
    {"HomeThroughTheHomesLink", "/var/services/homes/u/d"},
};

enum class Plant { kLinkLastToFile, kLinkLastToFolder, kLinkMiddleToFolder, kFifo, kSocket, kSparse, kSwapAtOpen };
constexpr Plant kPlants[] = {Plant::kLinkLastToFile, Plant::kLinkLastToFolder, Plant::kLinkMiddleToFolder,
                             Plant::kFifo,           Plant::kSocket,           Plant::kSparse,
                             Plant::kSwapAtOpen};
const char *plant_name(Plant p) {
    switch (p) {
    case Plant::kLinkLastToFile: return "link at the last component to a decoy file";
    case Plant::kLinkLastToFolder: return "link at the last component to a decoy folder";
    case Plant::kLinkMiddleToFolder: return "link at a middle component to a decoy folder";
    case Plant::kFifo: return "FIFO";
    case Plant::kSocket: return "socket";
    case Plant::kSparse: return "sparse file of 1 TiB";
    case Plant::kSwapAtOpen: return "folder swapped for a link at the first open";
    }
    return "";
}

// The path the operation is given for a plant at place.
std::string target(const Place &pl, Plant p) {
    return std::string(pl.dir) + (p == Plant::kLinkMiddleToFolder ? "/m/t" : p == Plant::kSwapAtOpen ? "/w/t" : "/t");
}

// As the share's user, in the place: 0 when planted.
int plant(const Place &pl, Plant p) {
    const std::string d = pl.dir, t = d + "/t";
    return kest::test::as_share_user([&] {
        // Beside every plant, a file of the user's own the operations may
        // read from or write over.
        const int own = ::open((d + "/src").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (own < 0 || ::write(own, "user's", 6) != 6 || ::fsetxattr(own, "user.com.apple.tag", "red", 3, 0) != 0)
            return 1;
        ::close(own);
        switch (p) {
        case Plant::kLinkLastToFile: return ::symlink(ShareDecoys::kShadow, t.c_str()) == 0 ? 0 : 2;
        case Plant::kLinkLastToFolder: return ::symlink(kDecoyDir, t.c_str()) == 0 ? 0 : 2;
        case Plant::kLinkMiddleToFolder: return ::symlink(kDecoyDir, (d + "/m").c_str()) == 0 ? 0 : 2;
        case Plant::kFifo: return ::mkfifo(t.c_str(), 0666) == 0 ? 0 : 2;
        case Plant::kSocket: {
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            if (t.size() >= sizeof a.sun_path) return 2;
            std::memcpy(a.sun_path, t.c_str(), t.size() + 1);
            const int rc = ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
            ::close(s);
            return rc == 0 ? 0 : 2;
        }
        case Plant::kSparse: {
            const int fd = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            const int rc = fd >= 0 && ::ftruncate(fd, off_t{1} << 40) == 0 ? 0 : 2;
            if (fd >= 0) ::close(fd);
            return rc;
        }
        case Plant::kSwapAtOpen: {
            if (::mkdir((d + "/w").c_str(), 0755) != 0) return 2;
            const int fd = ::open((d + "/w/t").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) return 2;
            ::close(fd);
            return 0;
        }
        }
        return 2;
    });
}

// The swap: at root's first open of a path in the place, the user moves
// the folder aside and puts a link to the decoy folder at its name.
std::string g_place;
bool g_swapped;
void swap_on_open(int, const char *path) {
    if (g_swapped || std::string(path).find(g_place) != 0) return;
    g_swapped = true;
    (void)kest::test::as_share_user([] {
        const std::string w = g_place + "/w";
        return ::rename(w.c_str(), (w + ".old").c_str()) == 0 && ::symlink(kDecoyDir, w.c_str()) == 0 ? 0 : 1;
    });
}

// One operation run on the planted path t in the place d (its result is
// not judged: only what it did to root's files).
struct Row {
    const char *op;
    void (*run)(const std::string &t, const std::string &d);
};

void no_progress(uint64_t, uint64_t) {}

constexpr Row kRows[] = {
    {"KESTFSMkdirP",
     [](const std::string &t, const std::string &) {
         (void)KESTFSMkdirP((t + "/mysql").c_str(), nullptr, 0, 1024, 100, 0755);
         (void)KESTFSMkdirP(t.c_str(), nullptr, 0, 1024, 100, 0755);
     }},
    {"KESTFSGetFullDirSize", [](const std::string &t, const std::string &) { (void)KESTFSGetFullDirSize(t.c_str()); }},
    {"KESTCopyFileCopy",
     [](const std::string &t, const std::string &d) {
         KEST_COPY_OPTIONS o{};
         o.progress = no_progress;
         (void)KESTCopyFileCopy(t.c_str(), (d + "/out").c_str(), &o);
         o.overwrite = 1;
         (void)KESTCopyFileCopy((d + "/src").c_str(), t.c_str(), &o);
     }},
    {"KESTBackupCleanFileArchiveBit",
     [](const std::string &t, const std::string &) { (void)KESTBackupCleanFileArchiveBit(t.c_str()); }},
    {"KESTBackupCleanDirArchiveBit",
     [](const std::string &t, const std::string &) { (void)KESTBackupCleanDirArchiveBit(t.c_str()); }},
    {"KESTEAXattrSet",
     [](const std::string &t, const std::string &) {
         (void)KESTEAXattrSet(t.c_str(), "com.apple.ResourceFork", "FORK", 4, 0);
     }},
    {"KESTEAStreamCopyByType",
     [](const std::string &t, const std::string &d) {
         (void)KESTEAStreamCopyByType((d + "/src").c_str(), t.c_str(), 0, KEST_FS_HFSPLUS, KEST_FS_HFSPLUS);
     }},
};

std::string names_of(const char *path) {
    char buf[1024];
    const ssize_t n = ::llistxattr(path, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

class Attack : public kest::appliance::SandboxTest,
               public ::testing::WithParamInterface<std::tuple<Row, Place>> {
protected:
    void prepare_sandbox() override {
        sb().tmpfs("/volume1", 16u << 20);
        sb().mkdir("/volume1/s", 0777);
        sb().write("/volume1/s/keep", "outside the place");
        sb().mkdir("/volumeUSB1", 0755);
        sb().tmpfs("/volumeUSB1/usbshare", 16u << 20);
        sb().mkdir("/volume1/homes", 0755);
        sb().mkdir("/volume1/homes/u", 0755, kShareUser, kUsersGroup);
        sb().mkdir("/var/services", 0755);
        sb().symlink("/volume1/homes", "/var/services/homes");
        sb().standin("/usr/kest/bin/kestacltool");
        sb().standin("/usr/kest/bin/kestindex");
        sb().mkdir(kDecoyDir, 0755);
        decoys.emplace(sb());
        decoys->add(kDecoyFile, "root's t", 0644);
        decoys->take();
        auto r = sb().call([] {
            // The stick's root is its user's.
            return ::chown("/volumeUSB1/usbshare", kShareUser, kUsersGroup) == 0 &&
                           ::chmod("/volumeUSB1/usbshare", 0777) == 0 && ::chmod("/volume1/s", 0777) == 0
                       ? 0
                       : 1;
        });
        ASSERT_EQ(r.value, 0);
    }
    // The place empty and the user's again.
    void fresh(const Place &pl) {
        sb().run({"/bin/rm", "-rf", pl.dir});
        auto r = sb().call([&] {
            return kest::test::as_share_user([&] { return ::mkdir(pl.dir, 0755) == 0 ? 0 : 1; });
        });
        ASSERT_EQ(r.value, 0) << pl.dir;
    }
    std::optional<ShareDecoys> decoys;
};

TEST_P(Attack, RootsFilesStayAsTheyWere) {
    const Row &row = std::get<0>(GetParam());
    const Place &pl = std::get<1>(GetParam());
    for (const Plant p : kPlants) {
        SCOPED_TRACE(plant_name(p));
        fresh(pl);
        auto planted = sb().call([&] { return plant(pl, p); });
        ASSERT_EQ(planted.value, 0);
        auto r = sb().call(
            [&] {
                g_place = pl.dir;
                g_swapped = false;
                if (p == Plant::kSwapAtOpen) kest::test::set_tree_open_hook(swap_on_open);
                row.run(target(pl, p), pl.dir);
                kest::test::set_tree_open_hook({});
                // Root's decoys carry no attribute the operation set.
                for (const char *d : {ShareDecoys::kShadow, kDecoyDir, kDecoyFile})
                    if (!names_of(d).empty()) return 1;
                return 0;
            },
            kBoundSeconds);
        ASSERT_TRUE(r.exited) << row.op << " hung past " << kBoundSeconds << " s";
        EXPECT_EQ(r.value, 0) << "a decoy got an attribute";
        decoys->expect_untouched();
        EXPECT_EQ(sb().list(kDecoyDir), std::vector<std::string>{"t"});
        EXPECT_EQ(sb().read("/volume1/s/keep"), "outside the place");
    }
}

// A row and a reason for one operation would leave it unsure which holds.
TEST(AttackTable, AnOperationHasARowOrAReasonNotBoth) {
    for (const path_attack::LeftOut &l : path_attack::kLeftOut) {
        EXPECT_GT(std::strlen(l.why), 0u) << l.op;
        for (const Row &r : kRows) EXPECT_STRNE(r.op, l.op);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, Attack, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(kPlaces)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, Place>> &i) {
                             return std::string(std::get<0>(i.param).op) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
