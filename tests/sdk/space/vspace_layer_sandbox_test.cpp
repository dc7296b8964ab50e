// The layer file: line text in table order, removal when no layer is left,
// the archive copy, the look-ups, the lock and what counts as this system's
// own file; the enumeration finding a space by one of its layer devices.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "../raid/raid_fixture.hpp"
#include "kestcore.h"
#include "kestrun.hpp"
#include "kestsleep.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;

namespace {

// A hash of the pairs, set in the order given.
KLIB_SZ_HASH *hash_of(const std::vector<std::pair<std::string, std::string>> &pairs) {
    KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
    for (const auto &[k, v] : pairs) KLIBCSzHashSetValue(&h, k.c_str(), v.c_str());
    return h;
}

using kest::space_test::print;

const char kTwoSpaces[] =
    "u-md2=\"SPACE:/dev/md2,HA:/dev/drbd2,FCACHE:/dev/mapper/cachedev2,REFERENCE:/volume2\"\n"
    "u-md3=\"SPACE:/dev/md3,SNAPSHOT_ORG:/dev/mapper/vol3-origin,REFERENCE:/volume3\"\n";

}  // namespace

class VSpaceLayerSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/etc/space");
    }
    // The value the call printed, and its result.
    std::string in_sandbox(const std::function<int()> &fn, int *rc = nullptr) {
        auto r = sb().call(fn);
        EXPECT_TRUE(r.exited) << r.err;
        if (rc) *rc = r.value;
        return r.out;
    }
};

TEST_F(VSpaceLayerSandbox, SetWritesTableOrderAndArchives) {
    int rc = -1;
    in_sandbox(
        [] {
            // Keys in the reverse of the line's order.
            KLIB_SZ_HASH *h = hash_of(
                {{"REFERENCE", "/volume2"}, {"FCACHE", "/dev/mapper/cachedev2"}, {"HA", "/dev/drbd2"}, {"SPACE", "/dev/md2"}});
            const int r = KESTVirtualSpaceLayerSet("u-md2", h);
            KLIBCSzHashFree(h);
            return r;
        },
        &rc);
    EXPECT_EQ(rc, 0);
    const std::string line = "u-md2=\"SPACE:/dev/md2,HA:/dev/drbd2,FCACHE:/dev/mapper/cachedev2,REFERENCE:/volume2\"\n";
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), line);
    EXPECT_EQ(sb().read("/etc/space/vspace_layer.conf"), line);
    // Root's processes lock in root's own directory, then the name in /tmp
    // the system's other programs lock, as a file nobody else can open.
    EXPECT_EQ(sb().lstat("/var/run/kestlock/vspace_layer").st_mode & 07777, 0600u);
    const struct stat named = sb().lstat("/tmp/vspace_layer.lock");
    EXPECT_TRUE(S_ISREG(named.st_mode));
    EXPECT_EQ(named.st_uid, 0u);
    EXPECT_EQ(named.st_mode & 07777, 0600u);

    // No layer left (UUID does not count): the line goes, and with it the copy's.
    in_sandbox(
        [] {
            KLIB_SZ_HASH *h = hash_of({{"SPACE", "/dev/md2"}, {"REFERENCE", "/volume2"}, {"UUID", "u-md2"}});
            const int r = KESTVirtualSpaceLayerSet("u-md2", h);
            KLIBCSzHashFree(h);
            return r;
        },
        &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), "");
    EXPECT_EQ(sb().read("/etc/space/vspace_layer.conf"), "");
}

TEST_F(VSpaceLayerSandbox, LookUps) {
    sb().write("/tmp/vspace_layer.status",
               std::string("no equals sign here\n") + kTwoSpaces +
                   "u-md4=\"SPACE:/dev/md4\"\n"  // no comma after SPACE
                   "u-md5=\"SPACE:/dev/md5,FCACHE:/dev/mapper/cachedev5,REFERENCE:/volume5\"");  // no newline
    const std::string out = in_sandbox([] {
        std::string text;
        auto by = [&](const char *key, const char *space) {
            KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
            const VSPACE_LAYER_CRITERIA c{key, space};
            const int r = KESTVirtualSpaceLayerGet(KEST_VSPACE_LAYER_FILE, &c, &h, nullptr);
            text += std::to_string(r) + (r ? " " + std::to_string(KLIBCErrorGet()) : "") + " [" +
                    (r ? "" : std::string(KLIBCSzHashGetValue(h, "FCACHE") ? KLIBCSzHashGetValue(h, "FCACHE") : "-") +
                                  " uuid=" + KLIBCSzHashGetValue(h, "UUID")) +
                    "]\n";
            KLIBCSzHashFree(h);
        };
        by("u-md2", nullptr);
        by(nullptr, "/dev/md2");
        by(nullptr, "/dev/md4");
        by("u-none", nullptr);
        auto space_of = [&](const char *dev) {
            char out[128] = "unchanged";
            // An earlier call's shortage of memory is not this one's reason.
            KLIBCErrorSet(KLIB_ERR_OUT_OF_MEMORY);
            const int r = KESTVirtualSpaceLayerSpacePathGet(dev, out, sizeof out);
            text += std::string(dev) + " -> " + std::to_string(r) + " " + (r ? std::to_string(KLIBCErrorGet()) : out) + "\n";
        };
        space_of("/dev/mapper/cachedev2");
        space_of("/dev/md3");
        space_of("/dev/mapper/cachedev5");
        space_of("/dev/sdz");
        auto layer = [&](int type, const char *ref, const char *space) {
            char out[128] = "";
            const VSPACE_LAYER_PATH_CRITERIA c{ref, space};
            const int r = KESTVirtualSpaceLayerPathGet(type, &c, out, sizeof out);
            text += std::to_string(type) + " -> " + std::to_string(r) + " " + (r ? std::to_string(KLIBCErrorGet()) : out) + "\n";
        };
        layer(KEST_VSPACE_SNAPSHOT_ORG, "/volume3", nullptr);
        layer(KEST_VSPACE_FCACHE, nullptr, "/dev/md5");
        layer(KEST_VSPACE_FCACHE, "/volume3", nullptr);
        layer(KEST_VSPACE_FCACHE, "/volume9", nullptr);
        layer(3, "/volume3", nullptr);
        SPACE_INFO *s = kest::space_test::space("/dev/md2", "/volume2", KEST_SPACE_TYPE_VOLUME);
        int mask = -1;
        KESTVirtualSpaceLayerNumGet(s, &mask);
        KESTVirtualSpaceInfoCheck(s);
        text += "mask " + std::to_string(mask) + " mount " + s->szMountPath + " origin [" + s->szSnapshotOrigin + "]\n";
        kest::space_test::put(s->szPath, "/dev/md3");
        KESTVirtualSpaceInfoCheck(s);
        text += std::string("mount ") + s->szMountPath + " origin " + s->szSnapshotOrigin + "\n";
        KESTSpaceInfoFree(s);
        return print(text);
    });
    EXPECT_EQ(out,
              "0 [/dev/mapper/cachedev2 uuid=]\n"
              "0 [/dev/mapper/cachedev2 uuid=u-md2]\n"
              "-1 8192 []\n"
              "-1 8192 []\n"
              "/dev/mapper/cachedev2 -> 0 /dev/md2\n"
              "/dev/md3 -> 0 /dev/md3\n"
              "/dev/mapper/cachedev5 -> 0 /dev/md5\n"
              "/dev/sdz -> -1 1536\n"
              "2 -> 0 /dev/mapper/vol3-origin\n"
              "1 -> 0 /dev/mapper/cachedev5\n"
              "1 -> -1 8192\n"
              "1 -> -1 1536\n"
              "3 -> -1 3328\n"
              "mask 5 mount /dev/mapper/cachedev2 origin []\n"
              "mount /dev/mapper/vol3-origin origin /dev/mapper/vol3-origin\n");
    EXPECT_EQ(log_matching(sb(), "Unknown vspace type: 3 ").size(), 1u);
}

TEST_F(VSpaceLayerSandbox, DeleteRemovesOneLineOrTheFile) {
    sb().write("/tmp/vspace_layer.status", kTwoSpaces);
    int rc = -1;
    in_sandbox([] { return KESTVirtualSpaceLayerDelete("u-md2", 1); }, &rc);
    EXPECT_EQ(rc, 0);
    const std::string rest = "u-md3=\"SPACE:/dev/md3,SNAPSHOT_ORG:/dev/mapper/vol3-origin,REFERENCE:/volume3\"\n";
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), rest);
    EXPECT_EQ(sb().read("/etc/space/vspace_layer.conf"), rest);
    in_sandbox([] { return KESTVirtualSpaceLayerDelete(nullptr, 1); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(sb().exists("/tmp/vspace_layer.status"));
    EXPECT_FALSE(sb().exists("/etc/space/vspace_layer.conf"));
    in_sandbox([] { return KESTVirtualSpaceLayerDelete("u-md3", 1); }, &rc);
    EXPECT_EQ(rc, 0) << "no layer file, nothing to delete";
}

TEST_F(VSpaceLayerSandbox, OnlyRootsOwnFilesCount) {
    // A layer file someone else could have written is no layer file; the
    // next write starts afresh.
    sb().write("/tmp/vspace_layer.status", kTwoSpaces, 0666);
    int rc = 0;
    const std::string out = in_sandbox(
        [] {
            char space[128] = "";
            return KESTVirtualSpaceLayerSpacePathGet("/dev/mapper/cachedev2", space, sizeof space);
        },
        &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(log_matching(sb(), "/tmp/vspace_layer.status is not root's own file, ignored").empty());
    in_sandbox(
        [] {
            KLIB_SZ_HASH *h = hash_of({{"SPACE", "/dev/md7"}, {"FCACHE", "/dev/c7"}, {"REFERENCE", "/volume7"}});
            const int r = KESTVirtualSpaceLayerSet("u-md7", h);
            KLIBCSzHashFree(h);
            return r;
        },
        &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), "u-md7=\"SPACE:/dev/md7,FCACHE:/dev/c7,REFERENCE:/volume7\"\n");
    EXPECT_EQ(sb().lstat("/tmp/vspace_layer.status").st_mode & 0022, 0u);

    // A link planted as the /tmp lock file is not followed, by root (who
    // puts a file of its own in its place) nor by a caller without root, so
    // its target keeps its bytes.
    sb().write("/etc/precious", "keep me\n");
    if (sb().exists("/tmp/vspace_layer.lock")) sb().remove("/tmp/vspace_layer.lock");
    sb().symlink("/etc/precious", "/tmp/vspace_layer.lock");
    in_sandbox([] {
        FILE *lock = nullptr;
        if (KESTVirtualSpaceLayerLock(LOCK_EX, &lock) != 0) return 1;
        KESTVirtualSpaceLayerUnlock(&lock);
        return kest::test::as_other_user([] {
            FILE *theirs = nullptr;
            // Refused with a code of its own, also through the file's opener.
            KLIBCErrorSet(0x7F00);
            if (KESTVirtualSpaceLayerLock(LOCK_EX, &theirs) != -1 || KLIBCErrorGet() != KLIB_ERR_OPEN_FAILED) return 1;
            KLIBCErrorSet(0x7F00);
            return KESTVirtualSpaceLayerOpen(&theirs, "r") == nullptr && KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED ? 0 : 2;
        });
    }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sb().read("/etc/precious"), "keep me\n");
}

// A copy that cannot be made or removed fails with a code of its own.
TEST_F(VSpaceLayerSandbox, ArchiveFailuresSayWhy) {
    auto archive = [this] {
        auto r = sb().call([] {
            KLIBCErrorSet(0x7F00);
            return KESTVirtualSpaceLayerArchive() == -1 ? KLIBCErrorGet() : 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    };
    // A layer file, and a file where the copy's folder should be.
    if (sb().exists("/etc/space/vspace_layer.conf")) sb().remove("/etc/space/vspace_layer.conf");
    if (sb().exists("/etc/space")) sb().remove("/etc/space");
    sb().write("/etc/space", "");
    sb().write("/tmp/vspace_layer.status", kTwoSpaces);
    EXPECT_EQ(archive(), KLIB_ERR_COPY_FAILED);
    // No layer file, and a folder where the stale copy would be removed.
    sb().remove("/etc/space");
    sb().remove("/tmp/vspace_layer.status");
    sb().mkdir("/etc/space/vspace_layer.conf/x");
    EXPECT_EQ(archive(), KLIB_ERR_REMOVE_FAILED);
}

TEST_F(VSpaceLayerSandbox, AWriteWaitsAboutTenSecondsForTheLock) {
    sb().write("/tmp/vspace_layer.status", kTwoSpaces);
    int rc = 0;
    const std::string out = in_sandbox(
        [] {
            // Another process holds the lock for 15 seconds.
            kest::Child holder = kest::spawn(kest::Call{[] {
                FILE *lock = nullptr;
                if (KESTVirtualSpaceLayerLock(LOCK_EX, &lock) != 0) return 1;
                ::close(::open("/tmp/held", O_WRONLY | O_CREAT, 0600));
                ::sleep(15);
                return 0;
            }});
            while (::access("/tmp/held", F_OK) != 0) ::usleep(10000);
            const auto start = std::chrono::steady_clock::now();
            KLIB_SZ_HASH *h = hash_of({{"SPACE", "/dev/md2"}, {"REFERENCE", "/volume2"}});
            const int r = KESTVirtualSpaceLayerSet("u-md2", h);
            KLIBCSzHashFree(h);
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            holder.kill(SIGKILL);
            holder.wait();
            print(std::to_string(waited));
            return r;
        },
        &rc);
    EXPECT_EQ(rc, -1);
    const long waited = std::stol(out.empty() ? "0" : out);
    EXPECT_GE(waited, 9500);
    EXPECT_LE(waited, 14000);
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), kTwoSpaces) << "the file is untouched";
    EXPECT_GE(log_matching(sb(), "failed to lock /var/run/kestlock/vspace_layer, errno=").size(), 150u);
}

// The appliance's other root programs lock the layer file by its /tmp
// name: a holder of that name keeps root's writer out for all its tries,
// the file unchanged. Root takes the name as a file of its own that nobody
// else can open, whatever a user left there.
TEST_F(VSpaceLayerSandbox, RootsWriterWaitsForARootHolderOfTheNamedLock) {
    sb().write("/tmp/vspace_layer.status", kTwoSpaces);
    int rc = 0;
    in_sandbox(
        [] {
            // A user's file at the name, held by them.
            kest::test::OtherUserHolder user([] {
                const int fd = ::open("/tmp/vspace_layer.lock", O_RDONLY | O_CREAT | O_EXCL, 0644);
                return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 0 : 1;
            });
            REQUIRE(user.result() == 0);
            FILE *lock = nullptr;
            REQUIRE(KESTVirtualSpaceLayerLock(LOCK_EX, &lock) == 0);
            KESTVirtualSpaceLayerUnlock(&lock);
            struct stat st {};
            REQUIRE(::lstat("/tmp/vspace_layer.lock", &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                    (st.st_mode & 07777) == 0600);
            REQUIRE(kest::test::as_other_user([] {
                        return ::open("/tmp/vspace_layer.lock", O_RDONLY) < 0 && errno == EACCES ? 0 : 1;
                    }) == 0);
            // Another root program of the appliance holds the name, made
            // anew as it makes it (umask 022).
            kest::Child holder = kest::spawn(kest::Call{[] {
                ::umask(022);
                const int fd = ::unlink("/tmp/vspace_layer.lock") == 0
                                   ? ::open("/tmp/vspace_layer.lock", O_RDWR | O_CREAT | O_EXCL, 0666)
                                   : -1;
                if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
                ::close(::open("/tmp/held", O_WRONLY | O_CREAT, 0600));
                ::pause();
                return 0;
            }});
            for (int i = 0; i < 1000 && ::access("/tmp/held", F_OK) != 0; ++i) ::usleep(10000);
            REQUIRE(::access("/tmp/held", F_OK) == 0);
            kest::test::set_sleeper([](unsigned) {});
            KLIB_SZ_HASH *h = hash_of({{"SPACE", "/dev/md2"}, {"REFERENCE", "/volume2"}});
            const int r = KESTVirtualSpaceLayerSet("u-md2", h);
            KLIBCSzHashFree(h);
            holder.kill(SIGKILL);
            holder.wait();
            return r;
        },
        &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), kTwoSpaces) << "the file is untouched";
    EXPECT_GE(log_matching(sb(), "failed to lock /tmp/vspace_layer.lock, errno=").size(), 150u);
    EXPECT_EQ(sb().lstat("/tmp/vspace_layer.lock").st_mode & 07777, 0600u) << "narrowed in place";
    EXPECT_EQ(log_matching(sb(), "/tmp/vspace_layer.lock was not a file of root's own: replaced").size(), 1u);
}

// The enumeration asked for a layer device finds the space below it.
class VSpaceEnumSandbox : public SandboxTest {};

TEST_F(VSpaceEnumSandbox, FilterByCacheDeviceFindsTheSpaceBelow) {
    sb().write("/etc.defaults/kestinfo.conf", "internalportcfg=\"0xff\"\nusbportcfg=\"0x10000\"\nesataportcfg=\"0x0\"\n");
    kest::raid_test::MdArrays arrays(sb());
    kest::raid_test::PlayedArray md2;
    md2.info = kest::raid_test::array_info(1, 2);
    md2.bytes = 1ull << 30;
    kest::raid_test::sysfs_member(sb(), 2, "sda3", "in_sync", "0");
    kest::raid_test::sysfs_member(sb(), 2, "sdb3", "in_sync", "1");
    arrays.add("/dev/md2", md2);
    arrays.start();
    namespace sm = kest::testing::space_map;
    sb().write(sm::kPath, sm::file(sm::raid_space("/dev/md2", "/volume2", "u-md2")));
    sb().write("/tmp/vspace_layer.status", kTwoSpaces);
    auto r = sb().call([] {
        SPACE_INFO *list = nullptr;
        const SPACE_FILTER f{nullptr, "/dev/mapper/cachedev2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        const int n = KESTSpaceInfoEnum(&f, &list);
        std::string text = std::to_string(n);
        for (SPACE_INFO *s = list; s; s = s->next) text += std::string(" ") + s->szPath + " " + s->szMountPath;
        KESTSpaceInfoFree(list);
        return print(text);
    });
    EXPECT_EQ(r.out, "1 /dev/md2 /dev/mapper/cachedev2");
}
