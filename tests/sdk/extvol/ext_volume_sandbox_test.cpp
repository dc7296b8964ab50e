// External disk volumes at the appliance's paths: loop disks and real tmpfs
// mounts with their device as source, guid tables and number maps, the card
// reader's sysfs link, the share-rights map, and a sample mount table for
// the lines no mount here makes (corrupt, fuseblk, aufs).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "../share/share_fixture.hpp"
#include "kestusb.h"
#include "kestvolume.h"

using kest::appliance::log_matching;

namespace {

// Adds only the helper that writes both halves of a USB disk's numbering.
class ExtVolumeSandbox : public ShareSandboxBase {
protected:
    // A USB disk numbered 3 by its guid.
    void numbered_usb_disk(const std::string &dev, const std::string &guid, int number) {
        // A number is found by going from device to guid in the guid table and then from guid to
        // number in the map, so both files are written.
        sb().write("/tmp/usbguidtab", dev + "=" + guid + "\n");
        // The 9=OTHER line comes first, so a lookup that took the first line instead of the
        // matching guid would give 9.
        sb().write("/usr/kest/etc/usbno_guid.map", "9=OTHER\n" + std::to_string(number) + "=" + guid + "\n");
    }
};

// Makes /proc/mounts of this process read `sample`.
bool use_mount_table(const char *sample) {
    // unshare gives the child its own mount namespace, so the bind over /proc/self/mounts is seen
    // only there and the sandbox's own table stays as it is; call it inside sb().call.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(sample, "/proc/self/mounts", nullptr, MS_BIND, nullptr) == 0;
}

// The file is filled with real bytes so it takes space in the tmpfs and shows up in the used size;
// a short write counts as failure.
bool write_file(const char *path, std::size_t bytes) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::string data(bytes, 'd');
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    return ok;
}

// make_unique value-initialises, so each call starts from a zeroed struct.
std::unique_ptr<KEST_EXT_DISK_PARTS> parts() { return std::make_unique<KEST_EXT_DISK_PARTS>(); }

// Type 4 reads the USB table and map and type 2 the eSATA ones, as the calls below show.
TEST_F(ExtVolumeSandbox, PostfixNumbersFromTheGuidMaps) {
    numbered_usb_disk("sdq", "GUID-Q", 3);
    sb().write("/tmp/esataguidtab", "sdr=GUID-R\n");
    sb().write("/usr/kest/etc/esatano_guid.map", "1=GUID-R\n");
    auto r = sb().call([] {
        int n = 0;
        REQUIRE(KESTDiskDevGetPostfixNumber("sdq", &n, 4) == 0 && n == 3);
        REQUIRE(KESTDiskDevGetPostfixNumber("sdr", &n, 2) == 0 && n == 1);
        REQUIRE(KESTDiskDevGetPostfixNumber("sdq", &n, 2) == -1 && n == -1);  // not in the eSATA table
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_NOT_FOUND);
        // sdr is only in the eSATA table, so asking for it as USB fails.
        REQUIRE(KESTDiskDevGetPostfixNumber("sdr", &n, 4) == -1);
        REQUIRE(KESTDiskGuidGetPostfixNumber("GUID-NONE", &n, 4) == -1 && n == -1);
        REQUIRE(KESTDiskGuidGetPostfixNumber("GUID-Q", &n, 4) == 0 && n == 3);
        // Type 1 is neither; it is the one call that writes the unsupported-type line checked
        // after the call.
        REQUIRE(KESTDiskDevGetPostfixNumber("sdq", &n, 1) == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(log_matching(sb(), "DISK_PORT_TYPE unsupported 1").size(), 1u);

    // A map that holds no number: not found, and the state says so.
    sb().write("/usr/kest/etc/usbno_guid.map", "# no disk yet\n");
    r = sb().call([] {
        int n = 0;
        // A nonzero error is set first, so the check below shows that the failing lookup writes
        // the not-found state itself and does not leave an older value.
        KLIBCErrorSet(0x7F00);
        REQUIRE(KESTDiskGuidGetPostfixNumber("GUID-Q", &n, 4) == -1 && n == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_NOT_FOUND);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

// sdq sits under usb1/1-4 and sdr under usb1/1-5; only sdq's device path starts with the line in
// the first case.
TEST_F(ExtVolumeSandbox, CardReaderByItsSysfsPath) {
    sb().mkdir("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host6/target6:0:0/6:0:0:0");
    sb().mkdir("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/host7/target7:0:0/7:0:0:0");
    sb().mkdir("/sys/block/sdq");
    sb().mkdir("/sys/block/sdr");
    sb().symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host6/target6:0:0/6:0:0:0",
                 "/sys/block/sdq/device");
    sb().symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/host7/target7:0:0/7:0:0:0",
                 "/sys/block/sdr/device");
    struct Case {
        const char *cardreader;  // nullptr: no file
        int sdq, sdr;
    } cases[] = {{"/devices/pci0000:00/0000:00:14.0/usb1/1-4\n", 1, 0}, {"\n", 0, 0}, {"", 0, 0}, {nullptr, 0, 0}};
    for (const Case &c : cases) {
        if (c.cardreader) {
            sb().write("/tmp/cardreader", c.cardreader);
        } else {
            sb().remove("/tmp/cardreader");
        }
        // Both answers go into one value, sdq in the tens and sdr in the units: the first case
        // gives 1 * 10 + 0 = 10.
        auto r = sb().call([] { return KESTDevIsCardReader("sdq") * 10 + KESTDevIsCardReader("sdr"); });
        EXPECT_EQ(r.value, c.sdq * 10 + c.sdr) << (c.cardreader ? c.cardreader : "(none)");
    }
}

TEST_F(ExtVolumeSandbox, PartitionsOfANumberedUsbDisk) {
    // The 8 MiB image gives the disk total of 8 checked below.
    sb().raw_image("/dev/sdq", 8u << 20);
    numbered_usb_disk("sdq", "G3", 3);
    // The source /dev/sdq1 ties this mount to partition 1; 3 MiB and a page rounds up to the total
    // of 4.
    sb().tmpfs("/volumeUSB3/usbshare3-1", (3u << 20) + 4096, "/dev/sdq1");
    sb().tmpfs("/volumeUSB3/usbshare3-2", 1u << 20, "/dev/sdq2");
    sb().tmpfs("/volumeUSB4/usbshare4", 1u << 20, "/dev/sdqa1");  // another disk
    // Partition 2 had a share of its own name the last time it was here.
    sb().write(KEST_SHARE_MAP_FILE,
               "[G3|2]\n\tpath=/volumeUSB3/usbshare3-2\n\tguest ok=yes\n\twriteable=yes\n\tdisplay name=Holiday\n");
    auto r = sb().call([] {
        REQUIRE(write_file("/volumeUSB3/usbshare3-1/a", 1u << 20));
        auto p = parts();
        REQUIRE(KESTVolumePartsInfoGetByDev("sdq", p.get(), 1) == 0);
        REQUIRE(p->status == 0 && p->number == 3 && p->backup == 0);
        REQUIRE(std::strcmp(p->szDescription, "USB Disk 3") == 0);
        // The disk reports 0 used though partition 1 has 1 MiB used.
        REQUIRE(p->ullTotalMiB == 8 && p->ullUsedMiB == 0);
        REQUIRE(p->count == 2);
        const KEST_EXT_DISK_PART &one = p->rgPart[0];
        REQUIRE(one.partition == 1 && one.valid == 1 && one.info.status == 0);
        REQUIRE(std::strcmp(one.info.szShareName, "usbshare3-1") == 0);
        REQUIRE(std::strcmp(one.info.szSharePath, "/volumeUSB3/usbshare3-1") == 0);
        REQUIRE(std::strcmp(one.info.szDescription, "USB Disk 3 Partition 1") == 0);
        REQUIRE(std::strcmp(one.info.szFsType, "tmpfs") == 0);
        REQUIRE(one.info.ullTotalMiB == 4 && one.info.ullUsedMiB == 1);  // 3 MiB and a page, 1 MiB used
        const KEST_EXT_DISK_PART &two = p->rgPart[1];
        REQUIRE(two.partition == 2);
        REQUIRE(std::strcmp(two.info.szShareName, "Holiday") == 0);
        REQUIRE(std::strcmp(two.info.szSharePath, "/volumeUSB3/usbshare3-2") == 0);
        REQUIRE(p->rgShareIndex[0] == 1 && p->rgShareIndex[1] == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(ExtVolumeSandbox, SampleMountLinesOfAnUnnumberedDisk) {
    sb().mkdir("/volumeUSB4/usbshare4-1");
    sb().mkdir("/volumeUSB4/usbshare4-2");
    sb().mkdir("/volumeUSB5");
    // Only three partitions come of this table: the sdq4 line, which lacks its option fields and
    // has no directory, and the sdqx1 line, which is another disk, add none.
    sb().write("/tmp/mounts.sample",
               "/dev/sdq1 /volumeUSB4/usbshare4-1 fuseblk rw,relatime,corrupt 0 0\n"
               "none /volumeUSB4/usbshare4-1 aufs rw 0 0\n"
               "/dev/sdq1 /volumeUSB4/usbshare4-1/bind ext4 rw 0 0\n"
               "/dev/sdq2 /volumeUSB4/usbshare4-2 vfat ro 0 0\n"
               "/dev/sdq3 /volumeUSB5 ext4 rw 0 0\n"
               "/dev/sdq4 /volumeUSB6 ext4\n"
               "/dev/sdqx1 /volumeUSB7/usbshare7 ext4 rw 0 0\n");
    auto r = sb().call([] {
        REQUIRE(use_mount_table("/tmp/mounts.sample"));
        auto p = parts();
        REQUIRE(KESTVolumePartsInfoGetByDev("sdq", p.get(), 1) == 0);
        REQUIRE(p->status == 2 && p->number == -1);  // no node, no number
        // Without a number the description keeps its trailing space, so the partition description
        // has two spaces.
        REQUIRE(std::strcmp(p->szDescription, "USB Disk ") == 0);
        REQUIRE(p->count == 3);
        // corrupt among the options gives status 1, and fuseblk is reported as ntfs.
        REQUIRE(p->rgPart[0].partition == 1 && p->rgPart[0].info.status == 1);  // corrupt
        REQUIRE(std::strcmp(p->rgPart[0].info.szFsType, "ntfs") == 0);
        REQUIRE(std::strcmp(p->rgPart[0].info.szDescription, "USB Disk  Partition 1") == 0);
        REQUIRE(std::strcmp(p->rgPart[1].info.szFsType, "vfat") == 0);
        REQUIRE(p->rgPart[1].info.status == 0);
        // Without the share word: the word and the whole volume number.
        REQUIRE(std::strcmp(p->rgPart[2].info.szShareName, "usbshare5") == 0);
        REQUIRE(std::strcmp(p->rgPart[2].info.szSharePath, "/volumeUSB5/usbshare") == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // No guid entry exists for sdq and no image is made for /dev/sdq here, so both lookups fail
    // and each logs once.
    EXPECT_EQ(log_matching(sb(), "Dev:sdq cannot find PostfixNumber.").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "failed to get disk 'sdq' size").size(), 1u);
}

TEST_F(ExtVolumeSandbox, CardReaderAndEsataShareNames) {
    // This path starts sdq's link target, so sdq is a card reader: its shares are named sdshare
    // and numbered 1, though the guid map gives the disk number 2.
    sb().write("/tmp/cardreader", "/devices/usb1/1-4\n");
    sb().mkdir("/sys/devices/usb1/1-4/host6");
    sb().mkdir("/sys/block/sdq");
    sb().symlink("../../devices/usb1/1-4/host6", "/sys/block/sdq/device");
    numbered_usb_disk("sdq", "GC", 2);
    sb().mkdir("/volumeUSB2/usbshare");
    sb().mkdir("/volumeUSB2/usbshare-1");
    sb().mkdir("/volumeSATA1/satashare");
    // The whole disk /dev/sdq is mounted as well; it comes first as partition -1, ahead of sdq1.
    sb().write("/tmp/mounts.sample",
               "/dev/sdq /volumeUSB2/usbshare vfat rw 0 0\n"
               "/dev/sdq1 /volumeUSB2/usbshare-1 vfat rw 0 0\n"
               "/dev/sdr /volumeSATA1/satashare ext4 rw 0 0\n");
    auto r = sb().call([] {
        REQUIRE(use_mount_table("/tmp/mounts.sample"));
        auto p = parts();
        REQUIRE(KESTVolumePartsInfoGetByDev("sdq", p.get(), 1) == 0);
        REQUIRE(std::strcmp(p->szDescription, "SD Card 1") == 0 && p->number == 2);
        REQUIRE(p->count == 2);
        REQUIRE(p->rgPart[0].partition == -1 && std::strcmp(p->rgPart[0].info.szShareName, "sdshare1") == 0);
        REQUIRE(std::strcmp(p->rgPart[0].info.szDescription, "SD Card 1") == 0);
        REQUIRE(std::strcmp(p->rgPart[1].info.szShareName, "sdshare1-1") == 0);
        REQUIRE(std::strcmp(p->rgPart[1].info.szDescription, "SD Card 1 Partition 1") == 0);
        // The same struct is reused for sdr, asked with 0 as the third argument.
        REQUIRE(KESTVolumePartsInfoGetByDev("sdr", p.get(), 0) == 0);
        REQUIRE(std::strcmp(p->szDescription, "External SATA Disk") == 0 && p->status == 2);
        REQUIRE(p->count == 1 && std::strcmp(p->rgPart[0].info.szShareName, "satashare") == 0);
        REQUIRE(std::strcmp(p->rgPart[0].info.szSharePath, "/volumeSATA1/satashare") == 0);
        REQUIRE(std::strcmp(p->rgPart[0].info.szDescription, "External SATA Disk") == 0);
        // A null name sets the invalid-argument state; a name with a path part is refused as well,
        // though only its -1 is checked.
        REQUIRE(KESTVolumePartsInfoGetByDev(nullptr, p.get(), 1) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTVolumePartsInfoGetByDev("../sda", p.get(), 1) == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(ExtVolumeSandbox, BackupDiskWithoutMounts) {
    auto made = sb().call([] {
        // The disk is 16 MiB, with the backup mark written at byte 512 * KEST_USB_BKP_MARK_SECTOR.
        int fd = ::open("/dev/sdq", O_RDWR | O_CREAT | O_TRUNC, 0600);
        REQUIRE(fd >= 0 && ::ftruncate(fd, 16 << 20) == 0);
        REQUIRE(::pwrite(fd, KEST_USB_BKP_MARK, sizeof KEST_USB_BKP_MARK, 512L * KEST_USB_BKP_MARK_SECTOR) > 0);
        ::close(fd);
        return 0;
    });
    ASSERT_EQ(made.value, 0);
    kest::appliance::RunOptions options;
    options.input = "label: dos\nstart=16065, size=8192, type=7\n";
    // --no-reread and --no-tell-kernel keep sfdisk to the image file; the input makes one
    // partition of type 7 at sector 16065.
    auto sf = sb().run({"/usr/sbin/sfdisk", "-q", "--no-reread", "--no-tell-kernel", "/dev/sdq"}, options);
    ASSERT_TRUE(sf.exited && sf.exit_code == 0) << sf.err;
    // Only the root line, so nothing of sdq is mounted: count is 0 while the mark still gives
    // backup 1.
    sb().write("/tmp/mounts.sample", "/dev/sda1 / ext4 rw 0 0\n");
    auto r = sb().call([] {
        REQUIRE(use_mount_table("/tmp/mounts.sample"));
        auto p = parts();
        REQUIRE(KESTVolumePartsInfoGetByDev("sdq", p.get(), 1) == 0);
        REQUIRE(p->count == 0 && p->backup == 1);
        // No mount names a file system here, so the name comes from the disk itself, which holds
        // partition type 7.
        REQUIRE(std::strcmp(p->szFsTypeName, "ntfs") == 0);
        // Mounted without a share word, it is offered as the backup share.
        KEST_EXT_VOL_INFO v;
        REQUIRE(::mkdir("/volumeUSB1", 0755) == 0);
        // The same file is truncated and rewritten, so the bind made above shows the new line to
        // the next call.
        int fd = ::open("/tmp/mounts.sample", O_WRONLY | O_TRUNC);
        const char line[] = "/dev/sdq1 /volumeUSB1 ntfs rw 0 0\n";
        REQUIRE(fd >= 0 && ::write(fd, line, sizeof line - 1) > 0);
        ::close(fd);
        REQUIRE(KESTDiskUSBDevGetVolInfo("sdq", &v) == 0);
        REQUIRE(std::strcmp(v.szShareName, "usbbackup") == 0);
        REQUIRE(std::strcmp(v.szSharePath, "/volumeUSB1/usbbackup") == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

struct WholeCase {
    const char *mount;       // the disk's first mount point, or nullptr
    const char *share, *path, *description;
    int status;
};

// Each case mounts one point and unmounts it after, so the disk's first mount is always that
// case's own.
TEST_F(ExtVolumeSandbox, WholeUsbDiskByItsFirstMount) {
    sb().raw_image("/dev/sdq", 4u << 20);
    // The number comes from the volume directory, two digits as well as one; a bare volume
    // directory gets the usbshare word added to its path, and usbbackup keeps its name.
    const WholeCase cases[] = {
        {"/volumeUSB2/usbshare", "usbshare2", "/volumeUSB2/usbshare", "USB Disk 2", 0},
        {"/volumeUSB12/usbshare", "usbshare12", "/volumeUSB12/usbshare", "USB Disk 12", 0},
        {"/volumeUSB3/usbshare3-1", "usbshare3-1", "/volumeUSB3/usbshare3-1", "USB Disk 3", 0},
        {"/volumeUSB12", "usbshare12", "/volumeUSB12/usbshare", "USB Disk 12", 0},
        {"/volumeUSB4/usbbackup", "usbbackup", "/volumeUSB4/usbbackup", "USB Disk 4", 0},
        {nullptr, "", "", "USB Crashed disk", 2},
    };
    for (const WholeCase &c : cases) {
        SCOPED_TRACE(c.mount ? c.mount : "(not mounted)");
        if (c.mount) sb().tmpfs(c.mount, 1u << 20, "/dev/sdq1");
        auto r = sb().call([&] {
            KEST_EXT_VOL_INFO v;
            // Filled with 'x' so every checked string must have been written and ended by the
            // call, and the empty values in the last case show the fields were cleared.
            std::memset(&v, 'x', sizeof v);
            REQUIRE(KESTDiskUSBDevGetVolInfo("sdq", &v) == 0);
            REQUIRE(std::strcmp(v.szShareName, c.share) == 0);
            REQUIRE(std::strcmp(v.szSharePath, c.path) == 0);
            REQUIRE(std::strcmp(v.szDescription, c.description) == 0);
            REQUIRE(std::strcmp(v.szMountPoint, c.mount ? c.mount : "") == 0);
            REQUIRE(v.status == c.status);
            // The 1 MiB tmpfs gives a total of 1; with no mount the total is 0.
            REQUIRE(v.ullTotalMiB == (c.mount ? 1u : 0u));
            return 0;
        });
        EXPECT_EQ(r.value, 0);
        if (c.mount) {
            // Checked so the next case does not start with this mount still in place.
            auto u = sb().call([&] { return ::umount(c.mount); });
            ASSERT_EQ(u.value, 0);
        }
    }
    // Only one of the six cases writes this line.
    EXPECT_EQ(log_matching(sb(), "Dev:sdq cannot find PostfixNumber.\n").size(), 1u);
    // Unplugged but known: its number from the guid maps.
    numbered_usb_disk("sdq", "GQ", 7);
    auto r = sb().call([] {
        KEST_EXT_VOL_INFO v;
        REQUIRE(KESTDiskUSBDevGetVolInfo("sdq", &v) == 0);
        REQUIRE(std::strcmp(v.szDescription, "USB Disk 7") == 0 && v.status == 0);
        // A device with no node and no map entry still returns 0, with status 2.
        REQUIRE(KESTDiskUSBDevGetVolInfo("sdnone", &v) == 0 && v.status == 2);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(ExtVolumeSandbox, WholeEsataDiskTakesTheShareUnderItsMount) {
    sb().raw_image("/dev/sdr", 4u << 20);
    // The paths of satashare1 and satashare2 differ only in their volume number, and the disk is
    // mounted at the second, so the share name must come from the share whose path is that mount.
    conf(share_section("docs", "/volume1/docs") + share_section("satashare1", "/volumeSATA1/satashare") +
         share_section("satashare2", "/volumeSATA2/satashare"));
    sb().tmpfs("/volumeSATA2/satashare", 2u << 20, "/dev/sdr1");
    auto r = sb().call([] {
        KEST_EXT_VOL_INFO v;
        REQUIRE(KESTSATAGetVolInfo("sdr", &v) == 0);
        REQUIRE(std::strcmp(v.szShareName, "satashare2") == 0);
        REQUIRE(std::strcmp(v.szSharePath, "/volumeSATA2/satashare") == 0);
        REQUIRE(std::strcmp(v.szDescription, "External SATA Disk") == 0);
        REQUIRE(std::strcmp(v.szFsType, "tmpfs") == 0);
        REQUIRE(v.status == 0 && v.ullTotalMiB == 2);
        // A null name sets the invalid-argument state, as the USB lookup does.
        REQUIRE(KESTSATAGetVolInfo(nullptr, &v) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

}  // namespace
