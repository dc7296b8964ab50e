// The volume list over real mounts: internal volumes from the space map,
// each measured on its tmpfs or ext4 mount, read-only by the mount or by
// the space's state, unmounted ones; the volume of a path, external ones
// read from their mounts; the USB disks' readiness.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestvolume.h"
#include "volume_fixture.hpp"

using kest::appliance::log_matching;
using kest::testing::space_map::crashed_group_space;
using kest::testing::space_map::disk_space;
using kest::testing::space_map::kPorts;
using kest::testing::space_map::raid_space;
using kest::volume_test::dump;
using kest::volume_test::kMiB;
using kest::volume_test::print;

namespace {

// Lists the internal volumes, either all of them or, with firstOnly, only the first space. It
// prints one line per node in dump()'s format and then frees the list.
int print_internal(int firstOnly) {
    KESTVOLINFOLIST *list = KESTMountVolInfoEnum(firstOnly);
    print(dump(list));
    KESTMountVolInfoListFree(list);
    return 0;
}

}  // namespace

class VolumeListSandbox : public kest::volume_test::VolumeSandboxBase {
protected:
    void prepare_sandbox() override {
        model(kPorts);
    }
    // Volumes of every state: /volume3 tmpfs under a cache layer, /volume1
    // tmpfs on an internal disk remounted read-only, /volume2 ext4 on a
    // crashed group, /volume5 not mounted; listed in the map in that order.
    void appliance() {
        // The map order differs from the number order in which the list is expected.
        map(raid_space("/dev/md3", "/volume3") + disk_space("/dev/sda3", "/volume1") +
            crashed_group_space("/volume2") + raid_space("/dev/md5", "/volume5"));
        // The layer status names cachedev3 as md3's top layer, and the list reports that as
        // /volume3's device.
        sb().write("/tmp/vspace_layer.status",
                   "u-md3=\"SPACE:/dev/md3,FCACHE:/dev/mapper/cachedev3,REFERENCE:/volume3\"\n");
        // 48 MiB minus the 8 MiB blob written below leaves 40M free.
        sb().tmpfs("/volume3", 48 * kMiB, "/dev/mapper/cachedev3");
        sb().tmpfs("/volume1", 32 * kMiB, "/dev/sda3");
        // The read-only remount makes /volume1 listed with writable 0.
        sh("mount -o remount,ro /volume1");
        sb().ext2("/dev/vg2/volume_2", 16 * kMiB);
        // /volume5 is only a directory, with nothing mounted on it.
        sh("mkfs.ext4 -q -F /dev/vg2/volume_2 && mkdir -p /volume2 /volume5 && "
           "mount -t ext4 /dev/vg2/volume_2 /volume2");
        sb().write("/volume3/blob", std::string(8 * kMiB, 'x'));
    }
};

TEST_F(VolumeListSandbox, InternalVolumesSortedWithTheirState) {
    appliance();
    const std::string out = call_out([] { return print_internal(0); });
    // The ext4 volume's sizes are what its file system reports; the rest
    // must be exact.
    const std::regex ext4_sizes(R"(( /volume2 )\d+M \d+M)");
    // The ext4 sizes are replaced by "F T" and everything else is compared exactly. Nodes come
    // sorted by number, not in map order.
    EXPECT_EQ(std::regex_replace(out, ext4_sizes, "$1F T"),
              "1 1 2 2 /dev/sda3 1 /volume1 32M 32M 0\n"              // mounted read-only
              "2 1 0 3 /dev/vg2/volume_2 1 /volume2 F T 0\n"          // a crashed group
              "3 1 0 2 /dev/mapper/cachedev3 1 /volume3 40M 48M 1\n"  // the top layer as device
              "5 1 0 -1 /dev/md5 0 /volume5 0M 0M 0\n");              // not mounted
}

TEST_F(VolumeListSandbox, FirstOnlyTakesTheFirstSpaceOfTheMap) {
    appliance();
    const std::string out = call_out([] { return print_internal(1); });
    // firstOnly takes /volume3, the first space in the map, not volume 1.
    EXPECT_EQ(out, "3 1 0 2 /dev/mapper/cachedev3 1 /volume3 40M 48M 1\n");
}

TEST_F(VolumeListSandbox, OneUnparsableSpaceEmptiesTheList) {
    // "/volume4abc" has letters after its number and cannot be parsed, while /volume3 is valid.
    map(raid_space("/dev/md3", "/volume3") + raid_space("/dev/md4", "/volume4abc"));
    sb().tmpfs("/volume3", 8 * kMiB);
    int value = -1;
    call_out(
        [] {
            // A preset code that only a failure setting its own code replaces; the value 2 means
            // it stayed unchanged.
            KLIBCErrorSet(0x7F00);
            if (KESTMountVolInfoEnum(0) != nullptr) return 1;
            return KLIBCErrorGet() == KLIB_ERR_INVALID_ARG ? 0 : 2;
        },
        &value);
    EXPECT_EQ(value, 0) << "2: the failure set no code";
    const auto lines = log_matching(sb(), "Failed to parse volume path");
    // The failure logs exactly one line naming the unparsable path.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(kest::appliance::unnumbered(lines[0]),
              "mount_vol_info_enum:N Failed to parse volume path: /volume4abc");
}

TEST_F(VolumeListSandbox, NoSpacesNoList) {
    // An empty map gives nullptr for both the full list and the first-only list.
    map("");
    int value = -1;
    call_out([] { return KESTMountVolInfoEnum(0) == nullptr && KESTMountVolInfoEnum(1) == nullptr ? 0 : 1; },
             &value);
    EXPECT_EQ(value, 0);
}

TEST_F(VolumeListSandbox, VolumeOfAPath) {
    appliance();
    // USB1's share is a mount of its own, while USB2's share is a plain directory inside the mount
    // at /volumeUSB2.
    sb().tmpfs("/volumeUSB1/usbshare", 16 * kMiB, "/dev/sdq1");
    sb().tmpfs("/volumeUSB2", 8 * kMiB, "/dev/sdr1");
    sb().mkdir("/volumeUSB2/usbshare");
    sb().tmpfs("/volumeSATA1/satashare", 4 * kMiB, "/dev/sds1");
    // The SATA share is remounted read-only and listed with writable 0.
    sh("mount -o remount,ro /volumeSATA1/satashare");
    const std::string out = call_out([] {
        for (const char *path : {"/volume3/share/dir", "/volume1", "/volume5/x", "/volumeUSB1/usbshare/dir/f",
                                 "/volumeUSB2/usbshare/x", "/volumeUSB2", "/volumeSATA1/satashare/f"}) {
            KESTVOLINFOLIST node;
            // Every byte is filled with a nonzero pattern so that a field the call leaves unset
            // shows in the output; "next set" would mean next was not cleared.
            std::memset(&node, 0x5a, sizeof node);
            if (KESTMountVolInfoGet(path, &node) != 0) {
                print(std::string(path) + " failed\n");
                continue;
            }
            print(std::string(path) + ": " + (node.next ? "next set " : "") + dump(&node));
            node.next = nullptr;
        }
        return 0;
    });
    // Each path maps to the volume that contains it, e.g. /volumeUSB2/usbshare/x to the
    // /volumeUSB2 mount. The unmounted /volume5 is still found through the map.
    EXPECT_EQ(out,
              "/volume3/share/dir: 3 1 0 2 /dev/mapper/cachedev3 1 /volume3 40M 48M 1\n"
              "/volume1: 1 1 2 2 /dev/sda3 1 /volume1 32M 32M 0\n"
              "/volume5/x: 5 1 0 -1 /dev/md5 0 /volume5 0M 0M 0\n"
              "/volumeUSB1/usbshare/dir/f: 1 4 8 2 /dev/sdq1 1 /volumeUSB1/usbshare 16M 16M 1\n"
              "/volumeUSB2/usbshare/x: 2 4 8 2 /dev/sdr1 1 /volumeUSB2 8M 8M 1\n"  // the volume root itself
              "/volumeUSB2: 2 4 8 2 /dev/sdr1 1 /volumeUSB2 8M 8M 1\n"
              "/volumeSATA1/satashare/f: 1 8 8 2 /dev/sds1 1 /volumeSATA1/satashare 4M 4M 0\n");
}

TEST_F(VolumeListSandbox, VolumeOfAPathFailures) {
    appliance();
    sb().mkdir("/volumeUSB7/usbshare");
    const std::string out = call_out([] {
        // The paths are: under an absent space, under an empty mount point, with an unknown
        // prefix, outside /volume, relative, with letters after the number, and empty.
        for (const char *path : {"/volume9/share", "/volumeUSB7/usbshare/x", "/volumeX1/x", "/tmp/x", "volume1/x",
                                 "/volume12abc", ""}) {
            KESTVOLINFOLIST node{};
            KLIBCErrorSet(0);
            const int rc = KESTMountVolInfoGet(path, &node);
            char line[128];
            // Prints rc and the error code for each path, the code in hex.
            std::snprintf(line, sizeof line, "%s %d 0x%04X\n", path, rc, static_cast<unsigned>(KLIBCErrorGet()));
            print(line);
        }
        KESTVOLINFOLIST node{};
        KLIBCErrorSet(0);
        // A null path must fail with the invalid-argument code; a line is printed only when it
        // does not.
        print(KESTMountVolInfoGet(nullptr, &node) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG ? "" : "null\n");
        return 0;
    });
    // The first three paths fail with one code and the four malformed paths with another.
    EXPECT_EQ(out,
              "/volume9/share -1 0x0600\n"  // no such space
              "/volumeUSB7/usbshare/x -1 0x0600\n"  // nothing mounted there
              "/volumeX1/x -1 0x0600\n"
              "/tmp/x -1 0x0D00\n"
              "volume1/x -1 0x0D00\n"
              "/volume12abc -1 0x0D00\n"
              " -1 0x0D00\n");
}

TEST_F(VolumeListSandbox, UsbDiskReadiness) {
    // The quoted "init" is read as init, and "initx" matches no busy state.
    const std::string states = "sdq=fail\nsdr=fsck\nsds=formatting\nsdt=init\nsdu=done\nsdw=\"init\"\nsdx=initx\n";
    sb().write("/tmp/usbdiskapplying", states);
    const char *disks[] = {"sdq", "sdr", "sds", "sdt", "sdu", "sdv", "sdw", "sdx"};
    const std::string out = call_out([&disks] {
        std::string text;
        for (const char *d : disks) text += std::string(d) + "=" + std::to_string(KESTUSBDiskIsReady(d)) + " ";
        return print(text);
    });
    // fail, fsck, formatting and init mean not ready. done, the unlisted disk sdv and the unknown
    // state initx mean ready.
    EXPECT_EQ(out, "sdq=0 sdr=0 sds=0 sdt=0 sdu=1 sdv=1 sdw=0 sdx=1 ");
    // Nothing is logged while the state file can be read.
    EXPECT_TRUE(log_matching(sb(), "usb disk").empty());
}

TEST_F(VolumeListSandbox, UsbDiskReadinessWithoutItsFile) {
    int value = -1;
    // With no state file at all, the disk counts as ready.
    call_out([] { return KESTUSBDiskIsReady("sdq"); }, &value);
    EXPECT_EQ(value, 1) << "no disk is being set up";
    // A directory in the file's place cannot be read, so the disk counts as not ready and one line
    // is logged.
    sb().mkdir("/tmp/usbdiskapplying");
    call_out([] { return KESTUSBDiskIsReady("sdq"); }, &value);
    EXPECT_EQ(value, 0) << "a file that cannot be read";
    const auto lines = log_matching(sb(), "usb disk");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(kest::appliance::unnumbered(lines[0]),
              "usb_disk_is_ready (N) Failed to get usb disk [sdq] status");
}
