// Mounted file systems read from the sandbox's own mount table: real tmpfs,
// ext2 and ext4 mounts, read-only remounts, and a recorded appliance mount
// table for the kinds this kernel cannot mount.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestfs.h"
#include "sandbox_fixture.hpp"
#include "testsupport.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;

// Fixture with no setup of its own; the ReiserFS test below needs only files written under /dev.
class FsMountSandbox : public SandboxTest {};

namespace {

// Bytes in a mebibyte; sizes in the dumps are shifted right by 20 to print whole MiB.
constexpr std::size_t kMiB = 1u << 20;

// Runs the script through /bin/sh inside the sandbox. A nonzero exit or a signal fails the test
// and shows the script with its stderr, but an ASSERT in a void helper returns only from here, so
// the caller keeps going.
void sh(kest::appliance::Sandbox &sb, const std::string &script) {
    auto r = sb.run({"/bin/sh", "-c", script});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << script << "\n" << r.err;
}

// One line per slot of an FSInfoGetAll result.
std::string dump(FS_INFO **slots, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        char line[700];
        // A null slot is a path FSInfoGetAll left unfilled, and it prints as "-", so the expected
        // text shows which paths were skipped.
        if (!slots[i]) {
            std::snprintf(line, sizeof line, "%d: -\n", i);
        } else {
            // Total and available bytes are shifted right by 20, so a 64 MiB tmpfs prints
            // total=64M; snprintf truncates anything past the 700-byte line.
            std::snprintf(line, sizeof line, "%d: %s %s total=%lluM avail=%lluM access=%d type=%d\n", i,
                          slots[i]->szMountPath, slots[i]->szDevice,
                          static_cast<unsigned long long>(slots[i]->ullTotal >> 20),
                          static_cast<unsigned long long>(slots[i]->ullAvail >> 20), slots[i]->access,
                          slots[i]->fsType);
        }
        out += line;
    }
    return out;
}

// Push takes the list by address, so callers use and free the pointer returned here.
KLIB_SZ_LIST *list_of(const std::vector<const char *> &items) {
    KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
    for (const char *s : items) KLIBCSzListPush(&list, s);
    return list;
}

// Prints the FSInfoGetAll dump of paths; returns the count.
int print_all(const std::vector<const char *> &paths) {
    KLIB_SZ_LIST *list = list_of(paths);
    FS_INFO **slots = nullptr;
    // The returned count is the number of filled slots; the first test expects 3 for five paths,
    // two of which print as "-".
    const int count = FSInfoGetAll(list, &slots);
    if (count >= 0) {
        // This dumps list->nItem slots rather than count, so unfilled slots show in place and each
        // index matches the path's position in the list.
        std::fputs(dump(slots, list->nItem).c_str(), stdout);
        for (int i = 0; i < list->nItem; ++i) FSInfoFree(slots[i]);
        std::free(slots);
    }
    KLIBCSzListFree(list);
    return count;
}

// Tests that want the standard set of volumes call volumes() themselves; the HasMountPoint and
// VolPathToDevPath tests build their own mounts instead.
class FsMountTest : public SandboxTest {
protected:
    // Volumes of an appliance: a tmpfs data volume of exact size, a
    // read-only one and a USB disk's share.
    void volumes() {
        sb().tmpfs("/volume1", 64 * kMiB);
        sb().tmpfs("/volume2", 32 * kMiB);
        // The remount goes through the shell, so /volume2 is expected with access 2 while the
        // read-write volumes give 1.
        sh(sb(), "mount -o remount,ro /volume2");
        sb().tmpfs("/volumeUSB1/usbshare", 16 * kMiB);
    }
};

TEST_F(FsMountTest, InfoGetAllMeasuresEachListedMountPoint) {
    volumes();
    RunResult r = sb().call([] {
        // /volume9 is not mounted and /proc is of a type the library does not know, so both slots
        // stay null and the count is 3 of 5.
        return print_all({"/volume1", "/volume9", "/proc", "/volume2", "/volumeUSB1/usbshare"});
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 3);
    // A fresh tmpfs reports its whole size as available, so total and avail both equal the sizes
    // given in volumes().
    EXPECT_EQ(r.out,
              "0: /volume1 tmpfs total=64M avail=64M access=1 type=2\n"
              "1: -\n"  // not mounted
              "2: -\n"  // mounted, of a type the system does not know
              "3: /volume2 tmpfs total=32M avail=32M access=2 type=2\n"
              "4: /volumeUSB1/usbshare tmpfs total=16M avail=16M access=1 type=2\n");
}

TEST_F(FsMountTest, Ext4ReadsAsExt4OnlyByItsTypeName) {
    sb().ext2("/dev/vg1/volume_1", 16 * kMiB);
    sb().ext2("/dev/vg2/volume_2", 16 * kMiB);
    // mkfs.ext4 reformats the first device while the second stays the ext2 the fixture made. The
    // share folder in each gives paths below the mount points.
    sh(sb(), "mkfs.ext4 -q -F /dev/vg1/volume_1 && mkdir -p /volume3 /volume4 && "
             "mount -t ext4 /dev/vg1/volume_1 /volume3 && mount -t ext2 /dev/vg2/volume_2 /volume4 && "
             "mkdir /volume3/share /volume4/share");
    RunResult r = sb().call([] {
        FS_INFO *info = nullptr;
        // FSInfoGet returns 1 for a mount point and fills info. The ext4 type name in the mount
        // table gives fsType 3.
        if (FSInfoGet("/volume3", &info) != 1) return 1;
        std::printf("%s %s %d\n", info->szMountPath, info->szDevice, info->fsType);
        FSInfoFree(info);
        // ext2, ext3 and ext4 share one statfs magic number, so statfs cannot tell them apart and
        // both paths give 2.
        std::printf("statfs %d %d\n", KESTGetFSType("/volume3", 0), KESTGetFSType("/volume4/share", 0));
        // KESTFSGetExtType does tell them apart from a path below the mount: 3 for the ext4
        // volume, 2 for the ext2 one.
        std::printf("ext %d %d\n", KESTFSGetExtType("/volume3/share"), KESTFSGetExtType("/volume4/share"));
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.out, "/volume3 /dev/vg1/volume_1 3\nstatfs 2 2\next 3 2\n");
}

TEST_F(FsMountTest, InfoGetOfAPathThatIsNoMountPoint) {
    volumes();
    sb().mkdir("/volume1/share");
    RunResult r = sb().call([] {
        // The out pointer starts non-null, so the check proves that FSInfoGet clears it to nullptr
        // and returns 0 for a path that is not a mount point.
        FS_INFO *info = reinterpret_cast<FS_INFO *>(1);
        const int rc = FSInfoGet("/volume1/share", &info);
        return rc == 0 && info == nullptr ? 0 : 1;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

TEST_F(FsMountTest, AvailableSizeFollowsWhatIsWritten) {
    volumes();
    sb().write("/volume1/blob", std::string(3 * kMiB, 'x'));
    RunResult r = sb().call([] {
        // 3 MiB written into the 64 MiB /volume1 leaves 61 after the shift. A file's path measures
        // its volume, while an unmounted path and a null path both give 0.
        std::printf("%llu %llu %llu %llu\n",
                    static_cast<unsigned long long>(KESTFSGetFSAvailSize("/volume1") >> 20),
                    static_cast<unsigned long long>(KESTFSGetFSAvailSize("/volume1/blob") >> 20),
                    static_cast<unsigned long long>(KESTFSGetFSAvailSize("/volume7")),
                    static_cast<unsigned long long>(KESTFSGetFSAvailSize(nullptr)));
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "61 61 0 0\n");
}

TEST_F(FsMountTest, PathEnumFiltersByPrefixAndAccess) {
    volumes();
    RunResult r = sb().call([] {
        struct Case {
            const char *prefix;
            int access;
        };
        // Expected lines in order: read-write gives /volume1 and the USB share, read-only gives
        // /volume2, both bits or none give all three, and the /volumeUSB prefix narrows to the
        // share.
        const Case cases[] = {{"/volume", KEST_FS_FILTER_RW},
                              {"/volume", KEST_FS_FILTER_RO},
                              {"/volume", KEST_FS_FILTER_RW | KEST_FS_FILTER_RO},
                              {"/volume", 0},
                              {"/volumeUSB", 0}};
        for (const auto &c : cases) {
            KEST_FS_PATH_FILTER filter{c.prefix, c.access};
            KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
            if (KESTFSPathEnum(&filter, &list) != 0) return 1;
            for (int i = 0; i < list->nItem; ++i) std::printf("%s ", list->items[i]);
            std::printf("\n");
            KLIBCSzListFree(list);
        }
        KLIB_SZ_LIST *all = KLIBCSzListAlloc(512);
        // A null filter lists every mount, so /usr and /proc appear beside the volumes.
        if (KESTFSPathEnum(nullptr, &all) != 0) return 1;
        const bool has_others = KLIBCSzListFind(all, "/usr") >= 0 && KLIBCSzListFind(all, "/proc") >= 0;
        KLIBCSzListFree(all);
        KLIBCErrorSet(0);
        // The error is cleared first so that a stale code cannot satisfy the check; a null list
        // pointer must give -1 with KLIB_ERR_INVALID_ARG.
        if (KESTFSPathEnum(nullptr, nullptr) != -1 || KLIBCErrorGet() != KLIB_ERR_INVALID_ARG) return 2;
        return has_others ? 0 : 3;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.out,
              "/volume1 /volumeUSB1/usbshare \n"
              "/volume2 \n"
              "/volume1 /volume2 /volumeUSB1/usbshare \n"
              "/volume1 /volume2 /volumeUSB1/usbshare \n"
              "/volumeUSB1/usbshare \n");
}

TEST_F(FsMountTest, HasMountPointMatchesWholeComponents) {
    // Only /volume10 is mounted here. /volume1 stays a plain folder until the iso tmpfs goes in
    // below its share.
    sb().tmpfs("/volume10", 4 * kMiB);
    sb().mkdir("/volume1/share");
    auto probe = [&] {
        return sb().call([] {
            for (const char *dir : {"/volume1/", "/volume1", "/volume1/share", "/volume1/shar", "/volume10",
                                    "/volume10/", "/volume", "/"})
                std::printf("%d", KESTFSHasMountPoint(dir));
            return 0;
        });
    };
    RunResult before = probe();
    ASSERT_TRUE(before.exited) << before.err;
    // One digit per dir: /volume10, with or without its slash, and / hold a mount point, but
    // /volume and /volume1 do not. The match is by whole components, not by string prefix.
    EXPECT_EQ(before.out, "00001101");

    sb().tmpfs("/volume1/share/iso", 4 * kMiB);
    RunResult after = probe();
    ASSERT_TRUE(after.exited) << after.err;
    // With /volume1/share/iso mounted, /volume1, /volume1/ and /volume1/share now hold a mount at
    // or below them, but /volume1/shar does not.
    EXPECT_EQ(after.out, "11101101");

    RunResult null_dir = sb().call([] {
        KLIBCErrorSet(0);
        return KESTFSHasMountPoint(nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG ? 0 : 1;
    });
    EXPECT_EQ(null_dir.value, 0);
}

TEST_F(FsMountTest, VolPathToDevPathTakesTheVolumeThatHoldsThePath) {
    // /volume1 is listed before /volume10: a bare prefix test would answer
    // volume1's device for /volume10/x.
    sh(sb(), "mkdir -p /volume1 /volume10 && mount -t tmpfs vol1dev /volume1 && "
             "mount -t tmpfs vol10dev /volume10 && mkdir -p /volume10/share/x /volume1/share && "
             "ln -s /volume10/share /sharelink");
    RunResult r = sb().call([] {
        // /sharelink/x and the .. path lead into /volume10 and must answer its device. Paths that
        // already name a device come back as they are.
        const char *paths[] = {"/volume10/share/x", "/volume10", "/volume1/share", "/sharelink/x",
                               "/volume1/../volume10/share", "/dev/sdq1", "/dev/vg1/volume_1"};
        for (const char *p : paths) {
            char dev[64] = "?";
            // dev starts as "?" so that a buffer left untouched would show in the output.
            const int rc = KESTFSVolPathToDevPath(p, dev, sizeof dev);
            std::printf("%d %s\n", rc, dev);
        }
        char small[4];
        // A 4-byte buffer still gives rc 0, with the device name cut to three characters and a
        // terminator: vol10dev becomes vol.
        std::printf("%d %s\n", KESTFSVolPathToDevPath("/volume10/share", small, sizeof small), small);
        struct Case {
            const char *path;
            int code;
        };
        // A path that does not exist fails with KLIB_ERR_CHILD_FAILED, and /tmp, which lies under
        // no volume, fails with KLIB_ERR_NOT_AVAILABLE.
        const Case failures[] = {{"/volume10/missing", KLIB_ERR_CHILD_FAILED},
                                 {"/tmp", KLIB_ERR_NOT_AVAILABLE}};
        for (const auto &c : failures) {
            char dev[64];
            KLIBCErrorSet(0);
            if (KESTFSVolPathToDevPath(c.path, dev, sizeof dev) != -1 || KLIBCErrorGet() != c.code) return 1;
        }
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.out,
              "0 vol10dev\n0 vol10dev\n0 vol1dev\n0 vol10dev\n0 vol10dev\n0 /dev/sdq1\n0 /dev/vg1/volume_1\n"
              "0 vol\n");
}

TEST_F(FsMountTest, GetFSTypeFallsBackToTheWorkingDirectory) {
    volumes();
    sb().write("/volume1/file", "x");
    RunResult r = sb().call([] {
        if (::chdir("/volume1") != 0) return 100;
        // With the working directory on tmpfs /volume1, a missing path or null with flag 1 falls
        // back to the working directory and gives 2. Flag 0 gives -1, and a path running through a
        // file gives -1 even with the flag.
        std::printf("%d %d %d %d", KESTGetFSType("/missing", 1), KESTGetFSType(nullptr, 1),
                    KESTGetFSType("/missing", 0), KESTGetFSType("/volume1/file/x", 1));
        if (::chdir("/proc") != 0) return 100;
        // From /proc the fallback meets a file system the library does not know and gives -1,
        // while /volume2 itself still gives 2.
        std::printf(" %d %d\n", KESTGetFSType("/missing", 1), KESTGetFSType("/volume2", 1));
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "2 2 -1 -1 -1 2\n");
}

// An appliance's mount table, with the kinds this kernel cannot mount, an
// aufs layer and a volume mounted over again.
constexpr char kApplianceMounts[] =
    "/dev/md0 / ext4 rw,relatime,data=ordered 0 0\n"
    "none /volume1 aufs rw,relatime,si=1 0 0\n"
    "/dev/vg1/volume_1 /volume1 ext4 rw,relatime,data=ordered 0 0\n"
    "/dev/vg1/volume_2 /volume2 ext3 ro,relatime 0 0\n"
    "/dev/sdq1 /volumeUSB1/usbshare hfsplus rw,relatime 0 0\n"
    "/dev/sdr1 /volumeUSB2/usbshare vfat rw,relatime,fmask=0000 0 0\n"
    "/dev/sr0 /volumeUSB3/usbshare iso9660 ro,relatime 0 0\n"
    "/dev/vg1/volume_10 /volume10 ext4 rw,relatime 0 0\n"
    "/dev/vg1/volume_10b /volume10 ext4 ro,relatime 0 0\n"
    "/dev/sds1 /volume1/my\\040share ext4 rw 0 0\n";

// Makes /proc/mounts of this process read `sample` (in a mount namespace of
// its own, so nothing else sees it).
bool use_mount_table(const char *sample) {
    // Unsharing first keeps the bind over /proc/self/mounts inside this process's own namespace. A
    // false result lets callers return 100, so a sandbox that cannot bind is told apart from a
    // failed check.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(sample, "/proc/self/mounts", nullptr, MS_BIND, nullptr) == 0;
}

// The first 64 KiB of an image made by a mkfs tool: the part the probes read.
std::string mkfs_head(const std::string &tool) {
    // The image is 8 MiB of zeros in a temporary folder, formatted with -q -F so that mkfs neither
    // asks nor prints. A failing mkfs is recorded, but the head is still returned.
    kest::testing::TempDir dir;
    const std::string img = dir / "img";
    kest::testing::write_file(img, std::string(8 * kMiB, '\0'));
    const std::string cmd = "/sbin/" + tool + " -q -F " + img + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    return kest::testing::read_file(img).substr(0, 64 * 1024);
}

class FsMountTableTest : public SandboxTest {
protected:
    // The folders back the paths the tests pass, and the /dev files hold heads of real ext4 and
    // ext3 images for the ext-type probes.
    void prepare_sandbox() override {
        sb().write("/tmp/mounts.sample", kApplianceMounts);
        for (const char *d : {"/volume1/x", "/volume1/my share/x", "/volume2/x", "/volume10/x",
                              "/volumeUSB1/usbshare/x", "/volumeUSB2/usbshare", "/volumeUSB3/usbshare"})
            sb().mkdir(d);
        sb().write("/dev/vg1/volume_1", mkfs_head("mkfs.ext4"));
        sb().write("/dev/vg1/volume_2", mkfs_head("mkfs.ext3"));
        std::string hfs(4096, '\0');
        // The HFS+ device is 4 KiB of zeros with the two bytes H+ at offset 1024 and no ext
        // superblock, so its ext type reads as -1.
        hfs.replace(1024, 2, "H+");
        sb().write("/dev/sdq1", hfs);
    }
};

TEST_F(FsMountTableTest, RecordsFollowTheTableAndTheTypeNames) {
    RunResult r = sb().call([] {
        // Returning 100 marks a sandbox that cannot bind the sample table, which the ASSERT_NE
        // below reports apart from a failed check.
        if (!use_mount_table("/tmp/mounts.sample")) return 100;
        // "/volume1/my share" has to match the table's /volume1/my\040share entry, where the octal
        // escape stands for the space.
        return print_all({"/volume1", "/volume2", "/volumeUSB1/usbshare", "/volumeUSB3/usbshare", "/volume10",
                          "/volume1/my share"});
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_NE(r.value, 100) << "cannot bind the sample mount table";
    EXPECT_EQ(r.value, 6);
    // statfs measures the sandbox's own root here, so every size is that of
    // its tmpfs and every magic is tmpfs's; the table gives devices, access
    // and the ext4 name.
    std::string out = r.out;
    // Each " total=… avail=…" run is cut up to " access=", so a line keeps only the mount path,
    // device, access and type.
    for (std::size_t at; (at = out.find(" total=")) != std::string::npos;)
        out.erase(at, out.find(" access=", at) - at);
    EXPECT_EQ(out,
              "0: /volume1 /dev/vg1/volume_1 access=1 type=3\n"
              "1: /volume2 /dev/vg1/volume_2 access=2 type=2\n"
              "2: /volumeUSB1/usbshare /dev/sdq1 access=1 type=2\n"
              "3: /volumeUSB3/usbshare /dev/sr0 access=2 type=2\n"
              "4: /volume10 /dev/vg1/volume_10b access=2 type=3\n"  // the mount on top
              "5: /volume1/my share /dev/sds1 access=1 type=3\n");
}

TEST_F(FsMountTableTest, DevicesAndExtTypesOfVolumePaths) {
    RunResult r = sb().call([] {
        if (!use_mount_table("/tmp/mounts.sample")) return 100;
        // The first volume mount that holds the path wins. The aufs line naming device none is
        // passed over for /volume1, /volume1/my share/x answers volume_1 rather than sds1, and
        // /volume10/x answers volume_10 though volume_10b is on top.
        for (const char *p : {"/volume1/x", "/volume1/my share/x", "/volume10/x", "/volumeUSB1/usbshare/x"}) {
            char dev[64] = "?";
            std::printf("%d %s\n", KESTFSVolPathToDevPath(p, dev, sizeof dev), dev);
        }
        // 3 and 2 come from the ext4 and ext3 image heads written in the fixture.
        std::printf("%d %d %d %d\n", KESTFSGetExtType("/volume1/x"), KESTFSGetExtType("/volume2/x"),
                    KESTFSGetExtType("/volumeUSB1/usbshare/x"), KESTFSGetExtType("/volumeUSB2/usbshare"));
        KEST_FS_PATH_FILTER ro{"/volumeUSB", KEST_FS_FILTER_RO};
        KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
        if (KESTFSPathEnum(&ro, &list) != 0) return 1;
        for (int i = 0; i < list->nItem; ++i) std::printf("%s|", list->items[i]);
        KLIBCSzListFree(list);
        // Prefix /volume1 with access 0 also lists /volume10 and /volume1/my share, so this filter
        // matches by string, unlike KESTFSHasMountPoint.
        KEST_FS_PATH_FILTER vol1{"/volume1", 0};
        list = KLIBCSzListAlloc(512);
        if (KESTFSPathEnum(&vol1, &list) != 0) return 1;
        for (int i = 0; i < list->nItem; ++i) std::printf("%s|", list->items[i]);
        KLIBCSzListFree(list);
        std::printf("\n%d\n", KESTFSHasMountPoint("/volume1/my share"));
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(r.out,
              "0 /dev/vg1/volume_1\n"
              "0 /dev/vg1/volume_1\n"  // the first volume mount that holds it
              "0 /dev/vg1/volume_10\n"
              "0 /dev/sdq1\n"
              "3 2 -1 -1\n"  // HFS+ is no ext; /dev/sdr1 does not exist
              // Every entry but the aufs layer, the mount over /volume10 too.
              "/volumeUSB3/usbshare|/volume1|/volume10|/volume10|/volume1/my share|\n"
              "1\n");
}

TEST_F(FsMountSandbox, ReiserFSDeviceByItsSuperblockAt64KiB) {
    // Each device carries a nine-byte magic at 64 KiB plus 52: sdr1 holds KeStRs2Fs and sdr2 holds
    // ReIsEr2Fs.
    std::string disk(128 * 1024, '\0');
    disk.replace(65536 + 52, 9, "KeStRs2Fs");
    sb().write("/dev/sdr1", disk);
    std::string stock(128 * 1024, '\0');
    stock.replace(65536 + 52, 9, "ReIsEr2Fs");
    sb().write("/dev/sdr2", stock);
    sb().write("/dev/sdr3", disk.substr(0, 65536));  // too short to hold it
    RunResult r = sb().call([] {
        // Only sdr1 counts, whether named bare or by its /dev path. The stock magic, a 64 KiB
        // device too short to reach the offset, and a missing device all give 0.
        std::printf("%d %d %d %d %d", KESTFSIsReiserFSDev("sdr1"), KESTFSIsReiserFSDev("/dev/sdr1"),
                    KESTFSIsReiserFSDev("sdr2"), KESTFSIsReiserFSDev("sdr3"), KESTFSIsReiserFSDev("sdz9"));
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "1 1 0 0 0");
}

}  // namespace
