// Disks at the appliance's fixed paths: classification against the model's
// port bitmaps, real sizes of loop devices, sectors of large devices, model
// and temperature files, and the system-device paths.
#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../ebox/ebox_player.hpp"
#include "disk/disk_internal.h"
#include "kestcore.h"
#include "kestdisk.h"
#include "kestsmart.h"
#include "sandbox_fixture.hpp"
#include "smart/smart_internal.h"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;

namespace {

// sda-sdp internal, sdq and sdr eSATA, sdu and sdv USB, sdz the cache port.
const char *kModelConf =
    "internalportcfg=\"0xffff\"\n"
    "esataportcfg=\"0x30000\"\n"
    "usbportcfg=\"0x300000\"\n"
    "cacheportcfg=\"0x2000000\"\n";

// Every test in this file starts from a sandbox holding the model's port bitmaps in kestinfo.conf,
// so disk letters are classified the same way throughout.
class DiskTest : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", kModelConf);
    }
};

// --- classification ---

struct ParseCase {
    const char *path;
    // index is the disk letter's place in the alphabet (sda 1, sdz 26), container is the bit of
    // the port class, and partition is the trailing number or 0.
    int index, container, partition;
};

// Bit n of a port bitmap stands for the letter n places after a. sdq is bit 16, which is set in
// the eSATA map 0x30000, so it lands in container 8. sdz is bit 25, the cache map's only bit,
// which gives 32.
TEST_F(DiskTest, PathParseByPortBitmaps) {
    const ParseCase cases[] = {
        {"sdc5", 3, 1, 5},
        {"/dev/sdc5", 3, 1, 5},
        {"/dev/sda", 1, 1, 0},
        {"/dev/sdq", 17, 8, 0},
        {"sdr2", 18, 8, 2},
        {"/dev/sdu1", 21, 4, 1},
        {"sdz", 26, 32, 0},
        {"/dev/sdy", 25, 1, 0},  // on no configured port
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = c.path;
        auto r = sb().call([&] {
            // Every field starts at -1 so each check proves the parse wrote it; unit must come out
            // 0.
            KEST_DISK_PATH p{-1, -1, -1, -1};
            REQUIRE(KESTDiskPathParse(path.c_str(), &p) == 0);
            REQUIRE(p.index == c.index);
            REQUIRE(p.container == c.container);
            REQUIRE(p.partition == c.partition);
            REQUIRE(p.unit == 0);
            return 0;
        });
        EXPECT_EQ(r.value, 0);
    }
    // Only sdy lies on no configured port, so the eight parses log the unknown type exactly once,
    // and sdy still gets container 1.
    EXPECT_EQ(log_matching(sb(), "Unknown diskType").size(), 1u);
}

TEST_F(DiskTest, PathParseRefusesUnknownDevices) {
    auto r = sb().call([] {
        KEST_DISK_PATH p{};
        // Only sd names are known: hda is refused with the invalid-argument code and one log line.
        REQUIRE(KESTDiskPathParse("hda", &p) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTDiskPathParse(nullptr, &p) == -1);
        REQUIRE(KESTDiskPathParse("sda", nullptr) == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(log_matching(sb(), "bad paramters: unknown device, disk path: hda").size(), 1u);
}

// One EQ1620 unit of two hosts: sdq behind the primary, sdr behind the
// second, so sdr is second in the unit's list.
TEST_F(DiskTest, ExpansionUnitDiskIsNumberedInItsUnit) {
    // Host files 4 and 5 form one unit whose second host has emid "1"; a disk's place in the
    // unit's device order gives its index.
    kest::ebox::test::Player player(sb());
    player.bios(1);
    kest::ebox::test::HostInfo primary;
    primary.devices = "/dev/sdq";
    kest::ebox::test::write_host(sb(), 4, primary);
    kest::ebox::test::HostInfo second = primary;
    second.emid = "1";
    second.devices = "/dev/sdr";
    kest::ebox::test::write_host(sb(), 5, second);
    auto r = sb().call([] {
        KEST_DISK_PATH p{};
        REQUIRE(KESTDiskPathParse("sdr", &p) == 0);
        REQUIRE(p.container == KEST_DISK_CONTAINER_EUNIT);
        // sdr sits behind the second host, so it is second in the unit and gets index 2, while sdq
        // gets 1.
        REQUIRE(p.index == 2);
        REQUIRE(KESTDiskPathParse("/dev/sdq", &p) == 0);
        REQUIRE(p.container == KEST_DISK_CONTAINER_EUNIT);
        REQUIRE(p.index == 1);
        // Units list whole disks only.
        REQUIRE(KESTDiskPathParse("/dev/sdr1", &p) == 0);
        REQUIRE(p.container == KEST_DISK_CONTAINER_EUNIT);
        REQUIRE(p.index == 0);
        REQUIRE(p.partition == 1);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

TEST_F(DiskTest, ExpansionUnitDiskWithoutUnitSupportIsNumberedZero) {
    kest::ebox::test::Player player(sb());
    // With bios(0) the disk is still classed as an expansion-unit disk, but no place in a unit is
    // counted, so its index stays 0.
    player.bios(0);
    kest::ebox::test::HostInfo primary;
    primary.devices = "/dev/sdq,/dev/sdr";
    kest::ebox::test::write_host(sb(), 4, primary);
    auto r = sb().call([] {
        KEST_DISK_PATH p{};
        REQUIRE(KESTDiskPathParse("/dev/sdr", &p) == 0);
        REQUIRE(p.container == KEST_DISK_CONTAINER_EUNIT);
        REQUIRE(p.index == 0);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

// --- sizes, media and models ---

TEST_F(DiskTest, LoopDeviceSizeAndInformation) {
    // An 8 MiB ext2 image is made at /dev/sda. 8 << 20 bytes over 512-byte sectors is 16384
    // sectors, and KESTDiskUSBGetInfo reports the same size as 8 MiB.
    sb().ext2("/dev/sda", 8u << 20);
    sb().write("/sys/block/sda/device/model", "WDC WD40EFRX-68N  \nsecond line\n");
    auto r = sb().call([] {
        uint64_t sectors = 0;
        // KESTDiskSizeGet returns 1, not 0, when it has read a size.
        REQUIRE(KESTDiskSizeGet("/dev/sda", &sectors) == 1);
        REQUIRE(sectors == 16384);
        REQUIRE(KESTDiskIsExist("/dev/sda") == 1);
        uint64_t mib = 0;
        REQUIRE(KESTDiskUSBGetInfo("sda", &mib) == 0);
        REQUIRE(mib == 8);

        KEST_DISK_INFO *info = nullptr;
        // A partition path resolves to its whole disk: szDevPath is "/dev/sda", the partition
        // number stays 1, and size is given in bytes, not sectors.
        REQUIRE(KESTDiskInfoGet("/dev/sda1", &info) == 1);
        REQUIRE(info != nullptr);
        REQUIRE(std::strcmp(info->szDevPath, "/dev/sda") == 0);
        // The model is the first line of the file without its newline, with trailing blanks kept.
        REQUIRE(std::strcmp(info->szModel, "WDC WD40EFRX-68N  ") == 0);
        REQUIRE(info->size == (8u << 20));
        REQUIRE(info->temperature == -1);  // no kernel state: not asked
        REQUIRE(info->path.index == 1);
        REQUIRE(info->path.container == 1);
        REQUIRE(info->path.partition == 1);
        KESTDiskInfoFree(info);

        info = nullptr;
        REQUIRE(KESTDiskInfoGet("sda", &info) == 1);
        REQUIRE(std::strcmp(info->szDevPath, "/dev/sda") == 0);
        KESTDiskInfoFree(info);
        // Freeing null is accepted.
        KESTDiskInfoFree(nullptr);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(DiskTest, ModelIsCutToItsBufferAndNeedsTheDevice) {
    sb().ext2("/dev/sdb", 1u << 20);
    sb().write("/sys/block/sdb/device/model", "ST4000VN008-2DR166\n");
    auto r = sb().call([] {
        char model[8];
        // An 8-byte buffer takes the first 7 characters of the model and the terminator; unlike
        // partition names, a cut model is returned with success.
        REQUIRE(KESTDiskModelGet("/dev/sdb", model, sizeof model) == 0);
        REQUIRE(std::strcmp(model, "ST4000V") == 0);
        char big[64];
        // The device node must open: a missing /dev/sdk fails with the open code and logs its
        // errno.
        REQUIRE(KESTDiskModelGet("/dev/sdk", big, sizeof big) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        ::unlink("/sys/block/sdb/device/model");
        // With the node present but the model file gone the call also fails, and it logs the model
        // file's path.
        REQUIRE(KESTDiskModelGet("/dev/sdb", big, sizeof big) == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(log_matching(sb(), "Failed to open /dev/sdk. 2 (No such file or directory)").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "Failed to open /sys/block/sdb/device/model").size(), 1u);
}

TEST_F(DiskTest, MissingMediumIsNotAnError) {
    // A block node whose driver is absent opens with ENXIO, like an empty
    // card reader.
    sb().mknod("/dev/sdb", S_IFBLK | 0600, makedev(240, 0));
    auto r = sb().call([] {
        // 77 is a marker that the size call must leave untouched when the medium is missing.
        uint64_t sectors = 77;
        // The error code is cleared first so the final check shows that none of the calls set one.
        KLIBCErrorSet(0);
        REQUIRE(KESTDiskSizeGet("/dev/sdb", &sectors) == 0);
        REQUIRE(sectors == 77);
        KEST_DISK_INFO *info = nullptr;
        REQUIRE(KESTDiskInfoGet("/dev/sdb", &info) == 0);
        REQUIRE(info == nullptr);
        REQUIRE(KESTDiskIsExist("/dev/sdb") == 0);
        REQUIRE(KLIBCErrorGet() == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Nothing is logged either, since a missing medium is a normal state.
    EXPECT_TRUE(sb().log_texts().empty());
}

TEST_F(DiskTest, OpenAndSizeFailures) {
    // A regular file opens but cannot answer the size ioctl, so sdd fails with the I/O code, while
    // the absent sdc fails to open.
    sb().write("/dev/sdd", "not a block device");
    auto r = sb().call([] {
        uint64_t sectors = 0;
        REQUIRE(KESTDiskSizeGet("/dev/sdc", &sectors) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        REQUIRE(KESTDiskSizeGet("/dev/sdd", &sectors) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_IO);
        REQUIRE(KESTDiskIsExist("/dev/sdc") == 0);
        REQUIRE(KESTDiskIsExist("/dev/sdd") == 0);
        REQUIRE(KESTDiskIsExist(nullptr) == -1);
        uint64_t mib = 0;
        // For KESTDiskUSBGetInfo an absent device gives the I/O code, not the open code.
        REQUIRE(KESTDiskUSBGetInfo("sdc", &mib) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_IO);
        KEST_DISK_INFO *info = nullptr;
        REQUIRE(KESTDiskInfoGet("/dev/sdd", &info) == -1);
        REQUIRE(info == nullptr);
        REQUIRE(KESTDiskInfoGet("/dev/hda", &info) == -1);
        REQUIRE(KESTDiskInfoGet(nullptr, &info) == -1);
        // With the first allocation failing, the info call fails with the out-of-memory code and
        // logs the failed calloc. The limit is lifted before any REQUIRE so that a failed check
        // cannot leave allocations failing.
        kest::core::test::fail_allocations_after(0);
        const int oom = KESTDiskInfoGet("/dev/sdd", &info);
        kest::core::test::fail_allocations_after(-1);
        REQUIRE(oom == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OUT_OF_MEMORY);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // The counts cover all the calls above: sdc's open failure is logged twice over its three
    // calls, and sdd's ioctl failure three times.
    EXPECT_EQ(log_matching(sb(), "Failed to open /dev/sdc, errno=No such file or directory").size(), 2u);
    EXPECT_EQ(log_matching(sb(), "Failed to ioctl /dev/sdd, errno=").size(), 3u);
    EXPECT_EQ(log_matching(sb(), "Failed to parse disk path /dev/hda").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "bad paramters").size(), 2u);  // the null path and the unknown hda
    EXPECT_EQ(log_matching(sb(), "Failed to calloc for /dev/sdd").size(), 1u);
}

// --- sectors ---

TEST_F(DiskTest, ReadsSectorsBeyondFourGiB) {
    auto r = sb().call([] {
        constexpr unsigned long long kFar = 8388608ULL + 3;  // first sector past 4 GiB, plus 3
        int fd = ::open("/dev/sdx", O_RDWR | O_CREAT | O_TRUNC, 0600);
        REQUIRE(fd >= 0);
        // The file is sparse and 5 GiB long, with marked sectors at 0, 3 and kFar; the reads name
        // the device either as "sdx" or as "/dev/sdx".
        REQUIRE(::ftruncate(fd, 5LL << 30) == 0);
        unsigned char near[512], far[512], first[512];
        std::memset(near, 'N', sizeof near);
        std::memset(far, 'F', sizeof far);
        std::memset(first, 'Z', sizeof first);
        REQUIRE(::pwrite(fd, first, 512, 0) == 512);
        REQUIRE(::pwrite(fd, near, 512, 3 * 512) == 512);
        REQUIRE(::pwrite(fd, far, 512, static_cast<off_t>(kFar * 512)) == 512);
        ::close(fd);

        unsigned char buf[512];
        REQUIRE(KESTReadOneSectorFromDev("sdx", 3, buf) == 0);
        REQUIRE(std::memcmp(buf, near, 512) == 0);
        // kFar * 512 lies past 4 GiB, so the read must use a 64-bit offset to reach the 'F'
        // sector.
        REQUIRE(KESTReadOneSectorFromDev("/dev/sdx", kFar, buf) == 0);
        REQUIRE(std::memcmp(buf, far, 512) == 0);
        REQUIRE(KESTReadOneSectorFromDev("sdx", 0, buf) == 0);
        REQUIRE(std::memcmp(buf, first, 512) == 0);
        // Past the end there is no whole sector.
        REQUIRE(KESTReadOneSectorFromDev("sdx", (5ULL << 30) / 512, buf) == -1);
        // 5 GiB / 512 = 10485760 is the first sector past the end; the short read fails with the
        // I/O code and logs errno 0.
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_IO);
        REQUIRE(KESTReadOneSectorFromDev("sdnone", 0, buf) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        REQUIRE(KESTReadOneSectorFromDev(nullptr, 0, buf) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    auto open = log_matching(sb(), "failed to open device [/dev/sdnone] (errno = 2)");
    ASSERT_EQ(open.size(), 1u);
    // The open-failure line must start with the function's name.
    EXPECT_EQ(open[0].rfind("KESTReadOneSectorFromDev(", 0), 0u) << open[0];
    EXPECT_EQ(log_matching(sb(), "failed to read device [/dev/sdx] (errno = 0)").size(), 1u);
}

// --- temperature through the S.M.A.R.T. values page ---

int g_calls = 0;
// g_page is the values page the fake ioctl hands back, and g_calls counts every ioctl made.
KEST_SMART_VALUES g_page{};

// values_ioctl always returns success. It copies g_page to four bytes into the buffer only for an
// HDIO_DRIVE_CMD whose first and third bytes match the values-page request, and leaves other
// requests untouched.
int values_ioctl(int, unsigned long request, void *arg) {
    ++g_calls;
    if (request == HDIO_DRIVE_CMD && arg != nullptr) {
        auto *b = static_cast<unsigned char *>(arg);
        if (b[0] == 0xB0 && b[2] == 0xD0) std::memcpy(b + 4, &g_page, sizeof g_page);
    }
    return 0;
}

KEST_SMART_ATTRIBUTE temp_attr(uint8_t id, uint8_t celsius) {
    KEST_SMART_ATTRIBUTE a{};
    a.id = id;
    a.raw[0] = celsius;
    a.raw[2] = 15;  // lowest reading seen: not the temperature
    return a;
}

TEST_F(DiskTest, TemperatureFromTheValuesPage) {
    // An empty node and a "running" state are all the temperature read needs before it issues the
    // ioctl.
    sb().write("/dev/sda", "");
    sb().write("/sys/block/sda/device/state", "running\n");
    struct {
        std::vector<KEST_SMART_ATTRIBUTE> attrs;
        int celsius;
    } cases[] = {
        {{temp_attr(194, 41)}, 41},
        {{temp_attr(190, 35)}, 35},
        {{temp_attr(190, 35), temp_attr(194, 44)}, 44},
        {{temp_attr(194, 200)}, 200},
        {{temp_attr(194, 210)}, 0},
        {{}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.celsius);
        auto r = sb().call([&] {
            g_page = {};
            // Attributes start at slot 4, so the lookup must scan the table rather than read its
            // first entry.
            for (size_t i = 0; i < c.attrs.size(); ++i) g_page.attributes[i + 4] = c.attrs[i];
            // g_ioctl is set inside the call so that the library's ioctl goes to values_ioctl
            // there.
            kest::smart::g_ioctl = values_ioctl;
            return KESTDiskTemperatureGet("/dev/sda");
        });
        EXPECT_EQ(r.value, c.celsius);
    }
}

TEST_F(DiskTest, DiskNotRunningIsNotTouched) {
    sb().write("/dev/sda", "");
    // "offline", an empty state and no state file all count as not running; nullptr marks the
    // missing file.
    const char *states[] = {"offline\n", "", nullptr};
    for (const char *state : states) {
        if (state) {
            sb().write("/sys/block/sda/device/state", state);
        } else {
            sb().remove("/sys/block/sda/device/state");
        }
        auto r = sb().call([] {
            g_calls = 0;
            kest::smart::g_ioctl = values_ioctl;
            REQUIRE(KESTDiskIsRunning("/dev/sda") == 0);
            REQUIRE(KESTDiskTemperatureGet("/dev/sda") == -1);
            // No ioctl is made for a disk that is not running.
            REQUIRE(g_calls == 0);
            return 0;
        });
        EXPECT_EQ(r.value, 0) << (state ? state : "(none)");
    }
    EXPECT_EQ(sb().call([] { return KESTDiskTemperatureGet(nullptr); }).value, -1);
}

TEST_F(DiskTest, TemperatureReadFailureIsLogged) {
    // A running state without a device node makes the read itself fail, and that failure is
    // logged.
    sb().write("/sys/block/sdc/device/state", "running\n");  // no device node
    EXPECT_EQ(sb().call([] { return KESTDiskTemperatureGet("/dev/sdc"); }).value, -1);
    EXPECT_EQ(log_matching(sb(), "read value /dev/sdc fail").size(), 1u);
}

// --- system devices ---

TEST_F(DiskTest, SystemAndDataDevicesFollowRaidSupport) {
    struct {
        const char *answer;  // what the model's get_key_value says of "supportraid"
        const char *sys, *data;
    } cases[] = {{"yes\n", "/dev/md0", "/dev/md2"}, {"no\n", "/dev/sda1", "/dev/sda3"}, {"", "/dev/sda1", "/dev/sda3"}};
    // With "yes" the system and first data devices are md0 and md2; any other answer, the empty
    // one included, gives sda1 and sda3.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sys);
        kest::appliance::StandIn tool;
        tool.out = c.answer;
        sb().standin("/bin/get_key_value", tool);
        const std::string sys = c.sys, data = c.data;
        auto r = sb().call([&] {
            char out[32];
            REQUIRE(KESTDiskSysDevicePathGet(out, sizeof out) == 0);
            REQUIRE(sys == out);
            REQUIRE(KESTDiskFirstDataDevicePathGet(out, sizeof out) == 0);
            REQUIRE(data == out);
            // A cut device path would be another device.
            REQUIRE(KESTDiskSysDevicePathGet(out, static_cast<int>(sys.size())) == -1);
            // A buffer of exactly the path's length leaves no room for the terminator and fails,
            // while one more byte succeeds.
            REQUIRE(KESTDiskSysDevicePathGet(out, static_cast<int>(sys.size()) + 1) == 0);
            REQUIRE(KESTDiskFirstDataDevicePathGet(nullptr, 32) == -1);
            REQUIRE(KESTDiskFirstDataDevicePathGet(out, 0) == -1);
            return 0;
        });
        EXPECT_EQ(r.value, 0);
    }
    // The six lines are two per case, from the null and the zero-length calls; the too-short
    // buffer fails without logging this line.
    EXPECT_EQ(log_matching(sb(), "out put szDevPath can not be NULL and path length can't be zero").size(), 6u);
}

}  // namespace
