// S.M.A.R.T. reads of a disk at its appliance path: the back end chosen from
// the disk's SCSI host in sysfs, the values and thresholds pages with their
// retry and checks, and identify data. The device answers through recorded
// pages at the request boundary.
#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestsmart.h"
#include "sandbox_fixture.hpp"
#include "smart/smart_internal.h"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;

namespace {

// The recorded device, as a forked call sees it.
struct Device {
    // Every request number device_ioctl receives, in arrival order, including those with a null
    // argument; tests check that all of them are one kind or that none was made.
    std::vector<unsigned long> requests;
    std::vector<int> features;  // B0h features asked, in order
    // Counts down once per failed D0h read: 1 makes the first read fail and the second copy the
    // page, and 2 makes two reads in a row fail.
    int failValues = 0;         // value reads that fail before one succeeds
    // While set, every D8h request returns -1; other features are unaffected.
    bool failEnable = false;
    unsigned char values[512] = {};
    unsigned char thresholds[512] = {};
    unsigned char identify[512] = {};
};
// Shared by answer, device_ioctl and the test bodies that fill the pages inside sb().call, so
// state set earlier in one call is still there for later reads in the same call.
Device g_dev;

// Plays the drive: B0h requests are recorded by feature, D0h and D1h copy the values or thresholds
// page, and D8h fails only under failEnable; ECh copies the identify page. Any other command or
// feature returns 0 and leaves the page untouched.
int answer(unsigned char command, unsigned char feature, unsigned char *page) {
    if (command == 0xB0) {
        // Recorded before any failure is decided, so failed reads and enables still show in
        // features, which is how the tests see the retry order.
        g_dev.features.push_back(feature);
        if (feature == 0xD0) {
            if (g_dev.failValues > 0) {
                --g_dev.failValues;
                return -1;
            }
            std::memcpy(page, g_dev.values, 512);
        } else if (feature == 0xD1) {
            std::memcpy(page, g_dev.thresholds, 512);
        } else if (feature == 0xD8 && g_dev.failEnable) {
            return -1;
        }
    } else if (command == 0xEC) {
        std::memcpy(page, g_dev.identify, 512);
    }
    return 0;
}

// Installed as kest::smart::g_ioctl, so the library's device requests land here instead of on a
// real disk.
int device_ioctl(int, unsigned long request, void *arg) {
    g_dev.requests.push_back(request);
    if (arg == nullptr) return 0;
    auto *b = static_cast<unsigned char *>(arg);
    // The HDIO_DRIVE_CMD buffer carries the command in byte 0 and the feature in byte 2, and the
    // 512-byte page goes from byte 4.
    if (request == HDIO_DRIVE_CMD) return answer(b[0], b[2], b + 4);
    // Past the 8 bytes of input and output lengths, the command is read at offset 6 and the
    // feature at offset 8. The page is written from offset 6, over the command bytes themselves.
    if (request == SCSI_IOCTL_SEND_COMMAND) return answer(b[8 + 6], b[8 + 8], b + 8 + 6);
    return 0;  // HDIO_GET_IDENTITY: a disk, not a packet device
}

// Gives attribute 0 id 194 and puts the temperature in its first raw byte, so SmartTemperatureGet
// on the page should return that number, e.g. 38.
void values_with_temperature(unsigned char *page, unsigned char celsius) {
    auto *v = reinterpret_cast<KEST_SMART_VALUES *>(page);
    v->revision = 16;
    v->attributes[0].id = 194;
    v->attributes[0].raw[0] = celsius;
}

// Writes one threshold entry, then sets byte 511 so that all 512 bytes sum to 0 mod 256. On a
// zeroed page: 194 + 0 + 5 + 36 = 235, byte 511 = -235 mod 256 = 21, and 235 + 21 = 256.
void sound_thresholds(unsigned char *page) {
    page[2] = 194;
    page[3] = 0;
    page[14] = 5;
    page[15] = 36;
    unsigned char sum = 0;
    // The sum runs over whatever the page already holds, so calling this again after another byte
    // changed makes the page sum to zero again.
    for (int i = 0; i < 511; ++i) sum = static_cast<unsigned char>(sum + page[i]);
    page[511] = static_cast<unsigned char>(-sum);
}

class SmartTest : public SandboxTest {
protected:
    void prepare_sandbox() override {
        // /dev/sda exists as an empty file, so opening it succeeds; /dev/sdq is never made, which
        // the tests use for open failures.
        sb().write("/dev/sda", "");
    }
    // The disk's host as sysfs shows it: /sys/block/sda/device is a link
    // into the host's device tree, whose scsi_host entry names the driver.
    void host(const char *procName) {
        const std::string hostDir = "/sys/devices/pci0000:00/ata3/host2";
        sb().mkdir(hostDir + "/target2:0:0/2:0:0:0");
        sb().symlink(hostDir + "/target2:0:0/2:0:0:0", "/sys/block/sda/device");
        // The text written here picks the back end, and the tests write it both with and without a
        // trailing newline.
        sb().write(hostDir + "/scsi_host/host2/proc_name", procName);
    }
};

TEST_F(SmartTest, BackEndFollowsTheHostDriver) {
    struct {
        const char *procName;
        int marvell;
    } cases[] = {{"mvSata\n", 1}, {"mvSata", 1}, {"ahci\n", 0}, {"mvSataX\n", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.procName);
        host(c.procName);
        auto r = sb().call([&] {
            REQUIRE(KESTDiskIsMvSocDriver("/dev/sda") == c.marvell);
            REQUIRE(KESTDiskIsMvSocDriver("sda") == c.marvell);
            const KEST_SMART_INTERFACE want = c.marvell ? KESTSmartMarvellCommand : KESTSmartAtaCommand;
            REQUIRE(KESTSmartInterfaceGet("/dev/sda") == want);
            return 0;
        });
        EXPECT_EQ(r.value, 0);
        // Drops the link so the next case's host() can create it again.
        sb().remove("/sys/block/sda/device");
    }
    // No host at all: the hosts cannot be listed, and plain ATA it is.
    auto r = sb().call([] {
        REQUIRE(KESTDiskIsMvSocDriver("/dev/sdb") == -1);
        REQUIRE(KESTSmartInterfaceGet("/dev/sdb") == KESTSmartAtaCommand);
        REQUIRE(KESTDiskTransportTypeGet("/dev/sdb") == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(
        log_matching(sb(), "Can't get sata chip name from pattern /sys/block/sdb/device/../../scsi_host/host*/proc_name")
            .empty());
}

TEST_F(SmartTest, MarvellHostReadsThroughTheVendorCommand) {
    host("mvSata\n");
    auto r = sb().call([] {
        values_with_temperature(g_dev.values, 38);
        sound_thresholds(g_dev.thresholds);
        // Assigned inside the call, so only the forked child's library routes its requests to the
        // recorded device.
        kest::smart::g_ioctl = device_ioctl;
        KEST_SMART_VALUES values{};
        KEST_SMART_THRESHOLDS thresholds{};
        REQUIRE(SmartDataRead("/dev/sda", &values, &thresholds) == 0);
        REQUIRE(std::memcmp(&values, g_dev.values, 512) == 0);
        REQUIRE(std::memcmp(&thresholds, g_dev.thresholds, 512) == 0);
        REQUIRE(SmartTemperatureGet(&values) == 38);
        // All requests go out as SCSI send commands and none as HDIO; the feature list shows
        // values then thresholds, with no D8h enable before them.
        for (unsigned long req : g_dev.requests) REQUIRE(req == SCSI_IOCTL_SEND_COMMAND);
        REQUIRE(g_dev.features == (std::vector<int>{0xD0, 0xD1}));
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

// Three runs: one failed read gives D0h, D8h, D0h and success. Two failures give the same three
// requests and -1, with no third read. A failing enable stops after D8h.
TEST_F(SmartTest, FailedValuesReadSwitchesSmartOnAndRetriesOnce) {
    auto r = sb().call([] {
        values_with_temperature(g_dev.values, 40);
        g_dev.failValues = 1;
        kest::smart::g_ioctl = device_ioctl;
        KEST_SMART_VALUES values{};
        REQUIRE(SmartDataRead("/dev/sda", &values, nullptr) == 0);
        REQUIRE(g_dev.features == (std::vector<int>{0xD0, 0xD8, 0xD0}));
        REQUIRE(SmartTemperatureGet(&values) == 40);

        g_dev.features.clear();
        g_dev.failValues = 2;
        REQUIRE(SmartDataRead("/dev/sda", &values, nullptr) == -1);
        REQUIRE(g_dev.features == (std::vector<int>{0xD0, 0xD8, 0xD0}));

        g_dev.features.clear();
        g_dev.failValues = 1;
        g_dev.failEnable = true;
        REQUIRE(SmartDataRead("/dev/sda", &values, nullptr) == -1);
        REQUIRE(g_dev.features == (std::vector<int>{0xD0, 0xD8}));
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Each message appears once across the three runs: the read failure comes from the second run
    // and both enable messages from the third.
    EXPECT_EQ(log_matching(sb(), "read value /dev/sda fail").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "AtaSmartEnable failed.").size(), 1u);
    auto enable = log_matching(sb(), "enable smart /dev/sda fail");
    ASSERT_EQ(enable.size(), 1u);
    // rfind at position 0 checks that the log line starts with the reading function's name.
    EXPECT_EQ(enable[0].rfind("SmartDataRead(", 0), 0u) << enable[0];
}

TEST_F(SmartTest, ThresholdsMustSumToZeroEvenWhenValuesWereRead) {
    auto r = sb().call([] {
        values_with_temperature(g_dev.values, 40);
        sound_thresholds(g_dev.thresholds);
        // Flipping one bit of byte 100 leaves the thresholds page summing to 1 or 255, not 0.
        g_dev.thresholds[100] ^= 1;
        kest::smart::g_ioctl = device_ioctl;
        KEST_SMART_VALUES values{};
        KEST_SMART_THRESHOLDS thresholds{};
        REQUIRE(SmartDataRead("/dev/sda", &values, &thresholds) == -1);
        // The values page was already copied out before the thresholds failed, so its temperature
        // is still readable despite the -1.
        REQUIRE(SmartTemperatureGet(&values) == 40);
        // The values page's own sum is never checked.
        g_dev.values[300] = 0x5A;
        // Recomputes byte 511 over the page as it now stands, with byte 100 still flipped, so the
        // thresholds are sound again.
        sound_thresholds(g_dev.thresholds);
        REQUIRE(SmartDataRead("/dev/sda", &values, &thresholds) == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(log_matching(sb(), "read threshhold /dev/sda fail").size(), 1u);
}

TEST_F(SmartTest, BadArgumentsAndMissingDevice) {
    auto r = sb().call([] {
        kest::smart::g_ioctl = device_ioctl;
        KEST_SMART_VALUES values{};
        // A null path also sets the library error code; the later bad calls are checked only by
        // their return and log lines.
        REQUIRE(SmartDataRead(nullptr, &values, nullptr) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(SmartDataRead("/dev/sda", nullptr, nullptr) == -1);
        REQUIRE(SmartDataRead("/dev/sdq", &values, nullptr) == -1);
        char fw[8], serial[20];
        // Buffers shorter than 8 for firmware or 20 for serial, or a null buffer, are refused
        // before the device is opened.
        REQUIRE(SmartFirmAndSerialRead("/dev/sda", fw, 7, serial, sizeof serial) == -1);
        REQUIRE(SmartFirmAndSerialRead("/dev/sda", fw, sizeof fw, serial, 19) == -1);
        REQUIRE(SmartFirmAndSerialRead("/dev/sda", nullptr, 8, serial, sizeof serial) == -1);
        REQUIRE(SmartFirmAndSerialRead("/dev/sdq", fw, sizeof fw, serial, sizeof serial) == -1);
        // None of the bad calls, including the open failures, reached device_ioctl.
        REQUIRE(g_dev.requests.empty());
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Log counts tie each failure to its message: two "Bad parameter" from SmartDataRead, three
    // "bad parameter" from the firmware reader, and one open failure from each function.
    EXPECT_EQ(log_matching(sb(), "Bad parameter").size(), 2u);
    EXPECT_EQ(log_matching(sb(), "bad parameter").size(), 3u);
    EXPECT_EQ(log_matching(sb(), "open device /dev/sdq fail").size(), 2u);
}

TEST_F(SmartTest, FirmwareAndSerialFromIdentify) {
    auto r = sb().call([] {
        const char serial[] = "  S2R6NX0H123456B    ";
        const char firmware[] = "EXM02B6Q";
        // Identify strings are stored with the bytes of each pair swapped: i ^ 1 sends character 0
        // to byte 21 and character 1 to byte 20. The serial starts at byte 20 and the firmware at
        // byte 46.
        for (int i = 0; i < 20; ++i) g_dev.identify[20 + (i ^ 1)] = static_cast<unsigned char>(serial[i]);
        for (int i = 0; i < 8; ++i) g_dev.identify[46 + (i ^ 1)] = static_cast<unsigned char>(firmware[i]);
        kest::smart::g_ioctl = device_ioctl;
        // One byte more than the field widths, so room is left for the terminator; the serial
        // comes back with its padding spaces trimmed.
        char fw[9], sn[21];
        REQUIRE(SmartFirmAndSerialRead("/dev/sda", fw, sizeof fw, sn, sizeof sn) == 0);
        REQUIRE(std::strcmp(fw, "EXM02B6Q") == 0);
        REQUIRE(std::strcmp(sn, "S2R6NX0H123456B") == 0);
        REQUIRE(g_dev.features == (std::vector<int>{0xD8}));  // switched on first

        // A page that carries the signature must sum to zero.
        g_dev.identify[510] = 0xA5;
        REQUIRE(SmartFirmAndSerialRead("/dev/sda", fw, sizeof fw, sn, sizeof sn) == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(log_matching(sb(), "Read identify failed\n").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "AtaSmartFirmAndSerialRead fail").size(), 1u);
}

}  // namespace

namespace {

// Called by their own names with the caller's descriptor, on each host kind:
// what the disk is asked and what comes back.
TEST_F(SmartTest, EnableAndValuesReadOnTheDescriptorGiven) {
    struct Case {
        // The ATA case makes no host, so sda has no device link, as in the sdb case above.
        const char *procName;  // nullptr: no host in sysfs, plain ATA
        unsigned long request;
    } cases[] = {{nullptr, HDIO_DRIVE_CMD}, {"mvSata\n", SCSI_IOCTL_SEND_COMMAND}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.procName ? c.procName : "ata");
        if (c.procName) host(c.procName);
        auto r = sb().call([&c] {
            values_with_temperature(g_dev.values, 41);
            kest::smart::g_ioctl = device_ioctl;
            // Both functions take this descriptor and do not open the device themselves.
            const int fd = ::open("/dev/sda", O_RDONLY);
            REQUIRE(fd >= 0);
            REQUIRE(SmartEnable("/dev/sda", fd) == 0);
            KEST_SMART_VALUES values{};
            REQUIRE(SmartValuesRead("/dev/sda", fd, &values) == 0);
            REQUIRE(std::memcmp(&values, g_dev.values, 512) == 0);
            REQUIRE(SmartTemperatureGet(&values) == 41);
            // One enable and one values read, in call order, with no extra requests between them.
            REQUIRE(g_dev.features == (std::vector<int>{0xD8, 0xD0}));
            for (unsigned long req : g_dev.requests) REQUIRE(req == c.request);

            // Failures: nothing is retried here, and no page means no request.
            g_dev.features.clear();
            g_dev.requests.clear();
            g_dev.failEnable = true;
            g_dev.failValues = 1;
            REQUIRE(SmartEnable("/dev/sda", fd) == -1);
            REQUIRE(SmartValuesRead("/dev/sda", fd, &values) == -1);
            // Exactly one D8h and one D0h, even though both failed: neither function retries.
            REQUIRE(g_dev.features == (std::vector<int>{0xD8, 0xD0}));
            g_dev.requests.clear();
            // A null page returns -1 before any request is made.
            REQUIRE(SmartValuesRead("/dev/sda", fd, nullptr) == -1);
            REQUIRE(g_dev.requests.empty());
            ::close(fd);
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
        if (c.procName) sb().remove("/sys/block/sda/device");
    }
    // Starting from 0 gives every log line. Only lines containing "Smart" are kept, and there
    // should be exactly the two enable failures, one per host kind.
    std::size_t seen = 0;
    std::vector<std::string> enable;
    for (const auto &t : kest::appliance::log_texts_since(sb(), seen))
        if (t.find("Smart") != std::string::npos) enable.push_back(t);
    EXPECT_EQ(enable, (std::vector<std::string>{"smart_enable:N AtaSmartEnable failed.",
                                                "smart_enable:N AtaSmartEnable failed."}));
}

}  // namespace
