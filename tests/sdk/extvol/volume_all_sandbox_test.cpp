// The combined volume list over real mounts: an internal volume from the
// space map, USB disks from the hot-plug table and the kernel's device list
// (a recorded file on a tmpfs over /proc/bus), eSATA disks from satatab and
// the port list, each mounted partition a tmpfs with its device as source; a
// sample mount table for the lines no mount here makes.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestvolume.h"
#include "volume_fixture.hpp"

using kest::appliance::log_matching;
using kest::volume_test::dump;
using kest::volume_test::kMiB;
using kest::volume_test::print;
namespace sm = kest::testing::space_map;

namespace {

// Enumerates with the two arguments as given, prints the dump and frees the list. The returned 0
// carries nothing, since each test compares the printed text.
int print_all(int firstOnly, int kinds) {
    KESTVOLINFOLIST *list = KESTMountVolAllEnum(firstOnly, kinds);
    print(dump(list));
    KESTMountVolInfoListFree(list);
    return 0;
}

// Makes /proc/mounts of this process read `sample`.
bool use_mount_table(const char *sample) {
    // unshare(CLONE_NEWNS) first gives the calling process a mount namespace of its own, so only
    // that process sees the bind mount of the sample over /proc/self/mounts and the sandbox keeps
    // its real table. If either step fails the function returns false.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(sample, "/proc/self/mounts", nullptr, MS_BIND, nullptr) == 0;
}

// The kernel's list: sdq is device 3 and sdr device 4 of bus 1; sdp's
// device 9 is not listed.
constexpr char kUsbTab[] =
    "sdp=/devices/pci0000:00/0000:00:1d.0/usb1/1-1/1-1:1.0/1/9\n"
    "sdq=/devices/pci0000:00/0000:00:1d.0/usb1/1-2/1-2:1.0/1/3\n"
    "sdr=/devices/pci0000:00/0000:00:1d.0/usb1/1-3/1-3:1.0/1/4\n";

// Its T: lines put two storage devices on bus 1 with Dev# 3 and 4, the numbers kUsbTab gives sdq
// and sdr. Only the first device has an S: serial line.
constexpr char kDevices[] =
    "T:  Bus=01 Lev=01 Prnt=01 Port=02 Cnt=01 Dev#=  3 Spd=480  MxCh= 0\n"
    "P:  Vendor=0781 ProdID=5581 Rev= 1.00\n"
    "S:  SerialNumber=4C530001\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=80 MxPwr=224mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n"
    "T:  Bus=01 Lev=01 Prnt=01 Port=03 Cnt=02 Dev#=  4 Spd=480  MxCh= 0\n"
    "P:  Vendor=0930 ProdID=6545 Rev= 1.00\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=80 MxPwr=200mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n";

// A disk image laid out as a USB backup disk: one NTFS partition at the
// backup start sector and the marker in the sector before it.
std::vector<kest::appliance::Sandbox::ImageBlock> backup_layout() {
    // Builds one 16-byte MBR partition entry, to be placed at byte 446. The type byte is at offset
    // 4, and the start sector and sector count follow as little-endian 32-bit values at offsets 8
    // and 12.
    std::string entry(16, '\0');
    entry[4] = 0x07;
    const unsigned start = 16065, size = 8192;
    for (int i = 0; i < 4; ++i) {
        // Each pass stores one byte, low byte first. 16065 is 0x3EC1, so bytes 8 to 11 become C1
        // 3E 00 00, and 8192 (0x2000) gives 00 20 00 00 at bytes 12 to 15.
        entry[8 + i] = static_cast<char>((start >> (8 * i)) & 0xff);
        entry[12 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
    // Blocks are placed by byte offset: the entry at 446, the 55 AA signature at 510, and the
    // marker with its trailing NUL at 512 * 16064. That is the sector just before the partition's
    // start sector, 16065.
    return {{446, entry}, {510, "\x55\xaa"}, {512u * 16064, std::string("KEST_BACKUP_USB") + '\0'}};
}

class VolumeAllSandbox : public kest::volume_test::VolumeSandboxBase {
protected:
    void prepare_sandbox() override {
        // sdq is on the USB port; sdr and sds on eSATA ports.
        model("internalportcfg=\"0xff\"\nusbportcfg=\"0x10000\"\nesataportcfg=\"0x60000\"\n");
    }
    void usb_tables() {
        // The table maps each sd name to a path whose last two parts, bus and device, are looked
        // up in the device list below.
        sb().write("/tmp/usbtab", kUsbTab);
        // The tmpfs over /proc/bus hides what the host has there. It must be mounted before the
        // write below, or the file would land in the directory the mount then covers.
        sb().tmpfs("/proc/bus", kMiB);
        sb().write("/proc/bus/usb/devices", kDevices, 0444);
    }
    void internal_volume() {
        // The space-map entry and the tmpfs name the same device and mount point, so the mount
        // table agrees with the map. The 8 MiB size is what prints as 8M 8M in kInternal.
        map(sm::raid_space("/dev/md1", "/volume1"));
        sb().tmpfs("/volume1", 8 * kMiB, "/dev/md1");
    }
};

// firstOnly and kinds go straight to KESTMountVolAllEnum; want is the whole expected dump, "" when
// nothing is listed.
struct ListCase {
    int firstOnly, kinds;
    std::string want;
};

void expect_lists(const std::function<std::string(const ListCase &)> &list, const std::vector<ListCase> &cases) {
    for (const ListCase &c : cases) {
        // The message names the case's arguments, since a failure inside the loop would not
        // otherwise say which case it came from.
        EXPECT_EQ(list(c), c.want) << "firstOnly " << c.firstOnly << " kinds " << c.kinds;
    }
}

// Each line begins with the number in the mount path (1 for /volume1, 3 for /volumeUSB3), then the
// kind: 1 for internal, 4 for USB, and 8 for eSATA in the tests below.
constexpr char kInternal[] = "1 1 0 2 /dev/md1 1 /volume1 8M 8M 1\n";
constexpr char kUsbPart[] = "3 4 0 2 sdq 1 /volumeUSB3/usbshare3-1 2M 2M 1\n";

TEST_F(VolumeAllSandbox, KindsAndFirstOnly) {
    internal_volume();
    usb_tables();
    sb().raw_image("/dev/sdq", 4 * kMiB);
    sb().tmpfs("/volumeUSB3/usbshare3-1", 2 * kMiB, "/dev/sdq1");
    // The USB line comes before the internal one because each volume is pushed at the head of the
    // list. firstOnly with kinds 1|4 stops at the internal volume, while kinds 4 alone makes the
    // USB partition the first one found.
    expect_lists([&](const ListCase &c) { return call_out([&c] { return print_all(c.firstOnly, c.kinds); }); },
                 {
                     {0, 0, kInternal},  // no kinds: the internal ones
                     {0, 2, kInternal},
                     {1, 1 | 4, kInternal},
                     {0, 1 | 4, std::string(kUsbPart) + kInternal},
                     {1, 4, kUsbPart},
                     {0, 8, ""},  // no eSATA device
                 });
}

TEST_F(VolumeAllSandbox, FirstOnlyWithAnInternalVolumeReadsNoUsbTable) {
    internal_volume();
    // A table that cannot be read: any look at it is logged.
    sb().mkdir("/tmp/usbtab");
    // The directory at /tmp/usbtab makes any read of the table fail and log, so the log count
    // shows whether the USB step ran. With firstOnly set, the internal volume ends the enumeration
    // before that step.
    EXPECT_EQ(call_out([] { return print_all(1, 1 | 4); }), kInternal);
    EXPECT_TRUE(log_matching(sb(), "Failed to enum USB device.").empty());
    EXPECT_EQ(call_out([] { return print_all(0, 1 | 4); }), kInternal);
    // Without firstOnly the USB step runs and fails once, yet the internal volume is still
    // returned.
    EXPECT_EQ(log_matching(sb(), "Failed to enum USB device.").size(), 1u);
}

TEST_F(VolumeAllSandbox, UsbPartitionsAndWholeDisks) {
    usb_tables();
    sb().raw_image("/dev/sdq", 8 * kMiB);
    sb().raw_image("/dev/sdr", 4 * kMiB);
    // An empty file is enough for sdp's node. Its path in kUsbTab ends in device 9, which kDevices
    // lacks, so its mount at /volumeUSB9 is left out.
    sb().write("/dev/sdp", "");
    // sdq: partition 1 of 3 MiB and a page with 1 MiB used, partition 2
    // mounted read-only; sdr mounted whole; sdp is not in the kernel's list.
    sb().tmpfs("/volumeUSB3/usbshare3-1", 3 * kMiB + 4096, "/dev/sdq1");
    sb().tmpfs("/volumeUSB3/usbshare3-2", 2 * kMiB, "/dev/sdq2");
    // The read-only remount is what turns the last field of sdq2's line to 0.
    sh("mount -o remount,ro /volumeUSB3/usbshare3-2");
    sb().tmpfs("/volumeUSB2/usbshare", 1 * kMiB, "/dev/sdr");
    sb().tmpfs("/volumeUSB9/usbshare", 1 * kMiB, "/dev/sdp");
    // As the record test shows (total 10, used 4 prints 6M 10M), the two sizes are free and total.
    // Here they are rounded up to whole MiB: a 3 MiB + 4096 tmpfs with this 1 MiB file has 2 MiB +
    // 4096 free, giving 3M and 4M.
    sb().write("/volumeUSB3/usbshare3-1/a", std::string(kMiB, 'a'));
    const std::string sdr = "2 4 0 2 sdr 1 /volumeUSB2/usbshare 1M 1M 1\n";
    const std::string sdq2 = "3 4 0 2 sdq 1 /volumeUSB3/usbshare3-2 2M 2M 0\n";
    const std::string sdq1 = "3 4 0 2 sdq 1 /volumeUSB3/usbshare3-1 3M 4M 1\n";
    // Lines come in reverse of the order they are found (sdq1, sdq2, then the whole disk sdr), so
    // firstOnly yields sdq1 alone.
    EXPECT_EQ(call_out([] { return print_all(0, 4); }), sdr + sdq2 + sdq1);
    EXPECT_EQ(call_out([] { return print_all(1, 4); }), sdq1);

    // A disk being checked is listed but not writable; the others stay so.
    sb().write("/tmp/usbdiskapplying", "sdq=fsck\nsdr=done\n");
    // "fsck" for sdq turns the last field of both its partitions to 0, while "done" leaves sdr's
    // at 1.
    EXPECT_EQ(call_out([] { return print_all(0, 4); }),
              sdr + "3 4 0 2 sdq 1 /volumeUSB3/usbshare3-2 2M 2M 0\n"
                    "3 4 0 2 sdq 1 /volumeUSB3/usbshare3-1 3M 4M 0\n");
}

TEST_F(VolumeAllSandbox, CorruptAndReadOnlyLinesOfTheMountTable) {
    usb_tables();
    sb().raw_image("/dev/sdq", 8 * kMiB);
    for (const char *p : {"1", "2", "3"})
        sb().tmpfs(std::string("/volumeUSB3/usbshare3-") + p, 1 * kMiB, std::string("/dev/sdq") + p);
    // The first line carries a "corrupt" option and is followed by an aufs line over the same
    // point, and sdq2 is a read-only fuseblk mount. Only sdq3 is a plain rw line, and only its
    // output line ends in 1; the sizes still come from the real 1 MiB mounts.
    sb().write("/tmp/mounts.sample",
               "/dev/sdq1 /volumeUSB3/usbshare3-1 tmpfs rw,relatime,corrupt 0 0\n"
               "none /volumeUSB3/usbshare3-1 aufs rw 0 0\n"
               "/dev/sdq2 /volumeUSB3/usbshare3-2 fuseblk ro,relatime 0 0\n"
               "/dev/sdq3 /volumeUSB3/usbshare3-3 tmpfs rw 0 0\n");
    EXPECT_EQ(call_out([] {
                  // The sample table is installed inside the called process, so the namespace
                  // change ends with that call. Creating a mount namespace and bind mounting need
                  // CAP_SYS_ADMIN, and REQUIRE stops the call if either fails.
                  REQUIRE(use_mount_table("/tmp/mounts.sample"));
                  return print_all(0, 4);
              }),
              "3 4 0 2 sdq 1 /volumeUSB3/usbshare3-3 1M 1M 1\n"
              "3 4 0 2 sdq 1 /volumeUSB3/usbshare3-2 1M 1M 0\n"
              "3 4 0 2 sdq 1 /volumeUSB3/usbshare3-1 1M 1M 0\n");
}

TEST_F(VolumeAllSandbox, UsbBackupDiskPassedOver) {
    usb_tables();
    // backup_layout gives sdq the partition entry and the marker, so its mount at
    // /volumeUSB1/usbbackup is dropped while sdr, a plain image, is still listed.
    sb().raw_image("/dev/sdq", 16 * kMiB, backup_layout());
    sb().raw_image("/dev/sdr", 4 * kMiB);
    sb().tmpfs("/volumeUSB1/usbbackup", 1 * kMiB, "/dev/sdq1");
    sb().tmpfs("/volumeUSB2/usbshare", 1 * kMiB, "/dev/sdr");
    EXPECT_EQ(call_out([] { return print_all(0, 4); }), "2 4 0 2 sdr 1 /volumeUSB2/usbshare 1M 1M 1\n");
}

TEST_F(VolumeAllSandbox, EsataDisksOfThePortList) {
    sb().write("/tmp/satatab", "sdr=/devices/ata7\nsds=/devices/ata8\n");
    sb().mkdir("/sys/block/sdr");
    sb().mkdir("/sys/block/sds");
    // sda is in /sys/block but not in satatab, and its mount is /volume1, so no eSATA line shows
    // it.
    sb().mkdir("/sys/block/sda");  // an internal disk
    sb().write("/dev/sds", "");
    sb().tmpfs("/volumeSATA2/satashare", 1 * kMiB, "/dev/sdr1");
    sb().tmpfs("/volumeSATA1/satashare", 2 * kMiB, "/dev/sds1");
    // Read-only, so sds's line ends in 0.
    sh("mount -o remount,ro /volumeSATA1/satashare");
    sb().tmpfs("/volume1", 1 * kMiB, "/dev/sda1");
    const std::string sdr = "2 8 0 2 sdr 1 /volumeSATA2/satashare 1M 1M 1\n";
    const std::string sds = "1 8 0 2 sds 1 /volumeSATA1/satashare 2M 2M 0\n";

    sb().raw_image("/dev/sdr", 4 * kMiB);
    // As with USB the lines come reversed: sdr is found first, so firstOnly returns it alone.
    EXPECT_EQ(call_out([] { return print_all(0, 8); }), sds + sdr);
    EXPECT_EQ(call_out([] { return print_all(1, 8); }), sdr);
    // The applying file covers eSATA disks too: "init" clears sdr's writable field. The file is
    // removed so the later steps see sdr writable again.
    sb().write("/tmp/usbdiskapplying", "sdr=init\n");
    EXPECT_EQ(call_out([] { return print_all(1, 8); }), "2 8 0 2 sdr 1 /volumeSATA2/satashare 1M 1M 0\n");
    sb().remove("/tmp/usbdiskapplying");

    // An empty satatab lists nothing, though both disks are still in /sys/block and mounted.
    sb().write("/tmp/satatab", "\n");
    EXPECT_EQ(call_out([] { return print_all(0, 8); }), "") << "satatab lists no device";
}

TEST_F(VolumeAllSandbox, EsataBackupDiskEndsTheStep) {
    sb().write("/tmp/satatab", "sdr=/devices/ata7\n");
    sb().mkdir("/sys/block/sdr");
    sb().mkdir("/sys/block/sds");
    // sdr is the only disk in satatab and carries the backup layout. sds is mounted and in
    // /sys/block, yet nothing is listed.
    sb().raw_image("/dev/sdr", 16 * kMiB, backup_layout());
    sb().write("/dev/sds", "");
    sb().tmpfs("/volumeSATA2/satabackup", 1 * kMiB, "/dev/sdr1");
    sb().tmpfs("/volumeSATA1/satashare", 1 * kMiB, "/dev/sds1");
    EXPECT_EQ(call_out([] { return print_all(0, 8); }), "");
}

// An eSATA disk that is not mounted ends the eSATA step: the disks after it
// in the port list are not listed. A USB disk that is not mounted is passed
// over.
TEST_F(VolumeAllSandbox, UnmountedFirstEsataDiskHidesTheLaterOnes) {
    sb().write("/tmp/satatab", "sdr=/devices/ata7\nsds=/devices/ata8\n");
    sb().mkdir("/sys/block/sdr");
    sb().mkdir("/sys/block/sds");
    sb().raw_image("/dev/sdr", 4 * kMiB);
    sb().write("/dev/sds", "");
    sb().tmpfs("/volumeSATA1/satashare", 1 * kMiB, "/dev/sds1");
    const std::string sds = "1 8 0 2 sds 1 /volumeSATA1/satashare 1M 1M 1\n";
    // sdr, first in the port list, has no mount yet, so sds is not listed although it is mounted.
    EXPECT_EQ(call_out([] { return print_all(0, 8); }), "");
    sb().tmpfs("/volumeSATA2/satashare", 1 * kMiB, "/dev/sdr1");
    EXPECT_EQ(call_out([] { return print_all(0, 8); }), sds + "2 8 0 2 sdr 1 /volumeSATA2/satashare 1M 1M 1\n")
        << "once the first disk is mounted the second shows";
}

TEST_F(VolumeAllSandbox, UnmountedUsbDiskIsPassedOver) {
    usb_tables();
    // sdq has an image but no mount; the listing goes on past it to sdr.
    sb().raw_image("/dev/sdq", 4 * kMiB);
    sb().raw_image("/dev/sdr", 4 * kMiB);
    sb().tmpfs("/volumeUSB2/usbshare", 1 * kMiB, "/dev/sdr");
    EXPECT_EQ(call_out([] { return print_all(0, 4); }), "2 4 0 2 sdr 1 /volumeUSB2/usbshare 1M 1M 1\n");
}

// A disk whose name begins another's (sdq, sdqa) is not mounted where the
// other one is: neither kind lists the unmounted disk at the other's mount.
TEST_F(VolumeAllSandbox, MountOfALongerDeviceNameIsNotTheDisks) {
    usb_tables();
    sb().raw_image("/dev/sdq", 4 * kMiB);
    sb().raw_image("/dev/sdr", 4 * kMiB);
    // The only mount with an sdq-like source is /dev/sdqa1, so sdq must not be taken as mounted
    // there just because the names share a prefix.
    sb().tmpfs("/volumeUSB4/usbshare4-1", 1 * kMiB, "/dev/sdqa1");
    sb().tmpfs("/volumeUSB2/usbshare", 1 * kMiB, "/dev/sdr");
    EXPECT_EQ(call_out([] { return print_all(0, 4); }), "2 4 0 2 sdr 1 /volumeUSB2/usbshare 1M 1M 1\n");

    sb().write("/tmp/satatab", "sds=/devices/ata8\n");
    sb().mkdir("/sys/block/sds");
    sb().raw_image("/dev/sds", 4 * kMiB);
    // sds's only candidate mount is for /dev/sdsa1, so sds counts as unmounted and the eSATA step
    // lists nothing.
    sb().tmpfs("/volumeSATA3/satashare", 1 * kMiB, "/dev/sdsa1");
    EXPECT_EQ(call_out([] { return print_all(0, 8); }), "");
    EXPECT_EQ(call_out([] {
                  // Both records start zeroed, so empty mount points after the calls show that
                  // neither function filled one in, even though both return 0.
                  KEST_EXT_VOL_INFO usb{}, sata{};
                  const int u = KESTDiskUSBDevGetVolInfo("sdq", &usb);
                  const int s = KESTSATAGetVolInfo("sds", &sata);
                  return print(std::to_string(u) + " [" + usb.szMountPoint + "] " + std::to_string(s) + " [" +
                               sata.szMountPoint + "]\n");
              }),
              "0 [] 0 []\n");
}

TEST_F(VolumeAllSandbox, EmptyPortListTriesTheOldEsataNameOnce) {
    sb().write("/tmp/satatab", "hdc=/devices/ide0\n");
    // No /sys/block entry exists here, so the port list is empty and the disk comes only from the
    // hdc name in satatab.
    sb().write("/dev/hdc", "");
    sb().tmpfs("/volumeSATA1/satashare", 1 * kMiB, "/dev/hdc1");
    sb().tmpfs("/volumeSATA1/satashare1-2", 2 * kMiB, "/dev/hdc2");
    // Both hdc partitions come out under port 1, partition 2 first since lines are pushed at the
    // head.
    EXPECT_EQ(call_out([] { return print_all(0, 8); }),
              "1 8 0 2 hdc 1 /volumeSATA1/satashare1-2 2M 2M 1\n"
              "1 8 0 2 hdc 1 /volumeSATA1/satashare 1M 1M 1\n");
}

TEST_F(VolumeAllSandbox, PartitionNodesFromTheRecord) {
    sb().tmpfs("/volumeUSB5/usbshare5-1", 1 * kMiB, "/dev/sdq1");
    // A bare directory, so usbshare5-2 has no mount and its record is skipped.
    sb().mkdir("/volumeUSB5/usbshare5-2");
    sb().tmpfs("/volumeUSB5/usbshare5-3", 1 * kMiB, "/dev/sdq3");
    sb().tmpfs("/volumeUSB5/usbshare5-4", 1 * kMiB, "/dev/sdq4");
    // /mnt/odd is a real mount but not a volume path, so the push stops at it.
    sb().tmpfs("/mnt/odd", 1 * kMiB, "/dev/sdq5");
    sb().tmpfs("/volumeUSB5/usbshare5-6", 1 * kMiB, "/dev/sdq6");
    const std::string out = call_out([] {
        // make_unique value-initializes the record, so count starts at 0 and each entry below is
        // appended at rgPart[count++].
        auto parts = std::make_unique<KEST_EXT_DISK_PARTS>();
        struct Entry {
            const char *point;
            uint64_t total, used;
            int status, valid;
        } entries[] = {
            {"/volumeUSB5/usbshare5-1", 10, 4, KEST_EXT_VOL_NORMAL, 1},  // sizes are the record's
            {"/volumeUSB5/usbshare5-2", 10, 4, KEST_EXT_VOL_NORMAL, 1},  // not mounted
            {"/volumeUSB5/usbshare5-3", 10, 12, KEST_EXT_VOL_NORMAL, 0},
            {"/volumeUSB5/usbshare5-4", 10, 0, KEST_EXT_VOL_ERROR, 1},
            {"/mnt/odd", 10, 0, KEST_EXT_VOL_NORMAL, 1},  // not a volume path: stops here
            {"/volumeUSB5/usbshare5-6", 10, 0, KEST_EXT_VOL_NORMAL, 1},
        };
        for (const Entry &e : entries) {
            KEST_EXT_DISK_PART &p = parts->rgPart[parts->count++];
            std::snprintf(p.info.szMountPoint, sizeof p.info.szMountPoint, "%s", e.point);
            p.info.ullTotalMiB = e.total;
            p.info.ullUsedMiB = e.used;
            p.info.status = e.status;
            p.valid = e.valid;
        }
        // calloc gives a zeroed node standing for a list the caller already holds. The number 7
        // marks it in the dump, where it prints as "7 0 0 0  0  0M 0M 0".
        KESTVOLINFOLIST *list = static_cast<KESTVOLINFOLIST *>(std::calloc(1, sizeof(KESTVOLINFOLIST)));
        REQUIRE(list != nullptr);
        list->number = 7;
        // The 0x7F00 code set beforehand shows whether the failing push writes a code of its own.
        // The expected "-1" has no " with no code", so it does.
        KLIBCErrorSet(0x7F00);
        // Entries 1, 3 and 4 go ahead of the caller's node before /mnt/odd makes the call return
        // -1, and entry 6 is never reached. Entry 3 (used 12 over total 10, valid 0) prints 0M
        // free; entry 4, with the error status, prints its total as free and ends in 0.
        int pushed = KESTMountVolPartsPush(parts.get(), "sdq", 0, &list);
        print(std::to_string(pushed) + (KLIBCErrorGet() == 0x7F00 ? " with no code" : "") + "\n" + dump(list));
        KESTMountVolInfoListFree(list);

        list = nullptr;
        // With firstOnly set, the call stops after the first entry it pushes and returns 1. Since
        // list started as nullptr, that entry is the whole list.
        pushed = KESTMountVolPartsPush(parts.get(), "sdq", 1, &list);
        print(std::to_string(pushed) + "\n" + dump(list));
        KESTMountVolInfoListFree(list);

        KLIBCErrorSet(0);
        // Each null argument is refused with -1; the first of these calls is also shown to set
        // KLIB_ERR_INVALID_ARG.
        REQUIRE(KESTMountVolPartsPush(nullptr, "sdq", 0, &list) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTMountVolPartsPush(parts.get(), nullptr, 0, &list) == -1);
        REQUIRE(KESTMountVolPartsPush(parts.get(), "sdq", 0, nullptr) == -1);
        return 0;
    });
    EXPECT_EQ(out,
              "-1\n"
              "5 4 0 2 sdq 1 /volumeUSB5/usbshare5-4 10M 10M 0\n"
              "5 4 0 2 sdq 0 /volumeUSB5/usbshare5-3 0M 10M 0\n"
              "5 4 0 2 sdq 1 /volumeUSB5/usbshare5-1 6M 10M 1\n"
              "7 0 0 0  0  0M 0M 0\n"  // the caller's list stays behind them
              "1\n"
              "5 4 0 2 sdq 1 /volumeUSB5/usbshare5-1 6M 10M 1\n");
    // One log line: only the first push reaches /mnt/odd, since the firstOnly push stops at entry
    // 1.
    EXPECT_EQ(log_matching(sb(), "Failed to check volume type: path = /mnt/odd, errno=0x").size(), 1u);
}

}  // namespace
