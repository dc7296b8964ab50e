// USB and eSATA devices at the appliance's paths: the hot-plug tables, the
// kernel's device list on a tmpfs over /proc/bus, the vendor/product map, and
// backup disks partitioned by sfdisk.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestusb.h"
#include "sandbox_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::log_texts_since;
using kest::appliance::SandboxTest;

namespace {

// Library calls run inside the sandbox through call, which hands back their int result, and
// outside tools through run.
class UsbSandbox : public SandboxTest {};

// The hot-plug table maps a name to a path whose last two parts are read as bus and device number
// (sdc ends in 1/4 and gives bus 1, device 4). The ip line, the short and the dotted names and the
// broken value are there for the listings and look-ups to pass over or refuse.
constexpr char kUsbTab[] =
    "sdb=/devices/pci0000:00/0000:00:1d.0/usb1/1-2/1-2:1.0/1/3\n"
    "sdc=/devices/pci0000:00/0000:00:1d.0/usb1/1-3/1-3:1.0/1/4\n"
    "lp0=/devices/pci0000:00/0000:00:1a.0/usb2/2-1/2-1:1.0/2/2\n"
    "ip1=192.168.1.20\n"
    "usbcopy=/devices/usb3/3-1/3/9\n"
    "s=/x/1/1\n"
    "../sda=/x/1/1\n"
    "sdz=broken\n";

// lp9 is printer-named yet sits in the SATA table, so the mask case 4 | 16 shows how names and
// tables are chosen.
constexpr char kSataTab[] = "sdq=/devices/ata7\nsdr=/devices/ata8\nlp9=/x\n";

// Writes the tables and makes the nodes of sdb, usbcopy and sdq (plain
// files open as well as block devices do here); sdc and sdr have none.
void lay_tables(kest::appliance::Sandbox &sb) {
    sb.write("/tmp/usbtab", kUsbTab);
    sb.write("/tmp/satatab", kSataTab);
    // /sda is where /dev/../sda would lead, so when ../sda is missing from a listing the name
    // itself was refused, not a missing node.
    for (const char *dev : {"/dev/sdb", "/dev/usbcopy", "/dev/sdq", "/sda"}) sb.write(dev, "");
}

// A mask of device kinds and the names expected back, in the table's order.
struct EnumCase {
    int kinds;
    std::vector<std::string> names;
};

TEST_F(UsbSandbox, EnumListsTheKindsAskedFor) {
    lay_tables(sb());
    // Expected bytes follow the loop below: for mask 2, sdb takes 3 + 1 + 8 and usbcopy 7 + 1 + 8
    // on a 64-bit build, 28 in all.
    const EnumCase cases[] = {
        {2, {"sdb", "usbcopy"}},
        {4, {"lp0"}},
        {8, {"ip1"}},
        {2 | 4 | 8, {"sdb", "lp0", "ip1", "usbcopy"}},
        {16, {"sdq"}},
        {2 | 16, {"sdq"}},  // satatab only
        {4 | 16, {"sdq", "lp9"}},  // the table is chosen by bit 16, the names by all bits
    };
    for (const EnumCase &c : cases) {
        std::string got;
        auto r = sb().call([&] {
            int needed = -1;
            // With no buffer and size 0 the call reports the count and the bytes needed.
            const int n = KESTUSBDevEnum(c.kinds, nullptr, 0, &needed);
            REQUIRE(n >= 0);
            // Sized in pointers and rounded up by one, so the needed bytes fit at pointer
            // alignment.
            std::vector<char *> buf(static_cast<std::size_t>(needed) / sizeof(char *) + 1);
            REQUIRE(KESTUSBDevEnum(c.kinds, buf.data(), needed, &needed) == n);
            std::string list;
            for (int i = 0; i < n; ++i) list += std::string(buf[static_cast<std::size_t>(i)]) + " ";
            std::string out = std::to_string(needed) + ":" + list;
            // The listing leaves the sandboxed call through a file, since the call returns only an
            // int.
            int fd = ::open("/tmp/out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            REQUIRE(fd >= 0 && ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()));
            ::close(fd);
            return 0;
        });
        ASSERT_EQ(r.value, 0) << c.kinds;
        std::string want;
        std::size_t needed = 0;
        for (const auto &n : c.names) {
            want += n + " ";
            // Each name costs its characters, its terminator and one pointer slot.
            needed += n.size() + 1 + sizeof(char *);
        }
        EXPECT_EQ(sb().read("/tmp/out"), std::to_string(needed) + ":" + want) << c.kinds;
    }
}

TEST_F(UsbSandbox, EnumNeedsExactlyItsBytes) {
    lay_tables(sb());
    auto r = sb().call([] {
        // sdb and usbcopy: 3 + 1 + 7 + 1 bytes and a pointer each.
        const int exact = static_cast<int>(12 + 2 * sizeof(char *));
        alignas(char *) char block[64];
        std::memset(block, 'x', sizeof block);
        char **buf = reinterpret_cast<char **>(block);
        int needed = 0;
        REQUIRE(KESTUSBDevEnum(2, buf, exact, &needed) == 2);
        REQUIRE(needed == exact);
        // Pointers at the start, names packed downward from the end.
        REQUIRE(buf[0] == block + exact - 4 && std::strcmp(buf[0], "sdb") == 0);
        REQUIRE(buf[1] == block + exact - 12 && std::strcmp(buf[1], "usbcopy") == 0);
        // The byte just past the given size keeps its fill.
        REQUIRE(block[exact] == 'x');
        std::memset(block, 'x', sizeof block);
        KLIBCErrorSet(0);
        // One byte short is refused outright, and the needed size is still reported.
        REQUIRE(KESTUSBDevEnum(2, buf, exact - 1, &needed) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_BUF_TOO_SMALL);
        REQUIRE(needed == exact);
        REQUIRE(block[exact - 1] == 'x');  // nothing written past the size
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Only the short call logs the shortage.
    EXPECT_EQ(log_matching(sb(), "not enough memory").size(), 1u);
}

TEST_F(UsbSandbox, EnumArgumentsAndMissingOrUnreadableTables) {
    auto r = sb().call([] {
        // Starts non-zero so the check below shows a missing table resets it to 0.
        int needed = 5;
        char *one[4];
        REQUIRE(KESTUSBDevEnum(2, nullptr, 0, &needed) == 0);  // no table: no devices
        REQUIRE(needed == 0);
        // A missing SATA table likewise counts no devices.
        REQUIRE(KESTSATADevEnum() == 0);
        const struct {
            int kinds;
            char **buf;
            int size;
            int *needed;
        } bad[] = {{2, nullptr, 0, nullptr}, {0, nullptr, 0, &needed}, {1, nullptr, 0, &needed},
                   {2, nullptr, 8, &needed}};
        for (const auto &b : bad) {
            KLIBCErrorSet(0);
            REQUIRE(KESTUSBDevEnum(b.kinds, b.buf, b.size, b.needed) == -1);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        }
        // A directory where the table should be is a read failure, unlike a missing table, which
        // gave zero devices.
        REQUIRE(::mkdir("/tmp/usbtab", 0755) == 0);
        KLIBCErrorSet(0);
        REQUIRE(KESTUSBDevEnum(4, one, sizeof one, &needed) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_READ_FAILED);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(UsbSandbox, SataTableWithADevice) {
    struct Case {
        const char *table;
        int attached;
    } cases[] = {{"sdq=/devices/ata7\n", 1}, {"\n\nq=1\n", 0}, {"", 0}};
    for (const Case &c : cases) {
        sb().write("/tmp/satatab", c.table);
        auto r = sb().call([] { return KESTSATADevEnum(); });
        EXPECT_EQ(r.value, c.attached) << c.table;
    }
}

// A recorded kernel device list. The disk's record has bus 1 and device 3, as sdb's table path
// ends, and the printer's bus 2 and device 2, as lp0's does. The malformed "C:x" line sits in the
// printer's record, after the disk's.
constexpr char kDevices[] =
    "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480  MxCh= 6\n"
    "P:  Vendor=1d6b ProdID=0002 Rev= 3.10\n"
    "S:  Manufacturer=Linux 3.10.105 ehci_hcd\n"
    "I:* If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n"
    "T:  Bus=01 Lev=01 Prnt=01 Port=02 Cnt=01 Dev#=  3 Spd=480  MxCh= 0\n"
    "P:  Vendor=0781 ProdID=5581 Rev= 1.00\n"
    "S:  Manufacturer=SanDisk\n"
    "S:  Product=Ultra\n"
    "S:  SerialNumber=4C530001\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=80 MxPwr=224mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n"
    "T:  Bus=02 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=12   MxCh= 0\n"
    "P:  Vendor=04a9 ProdID=10a2 Rev= 1.00\n"
    "S:  Manufacturer=Canon\n"
    "S:  Product=iP4000\n"
    "C:x\n"
    "I:* If#= 0 Alt= 0 #EPs= 2 Cls=07(print) Sub=01 Prot=02 Driver=usblp\n";

// Vendor lines start at the margin and products are tab-indented beneath them. The second vendor
// lists no product the printer has.
constexpr char kMap[] =
    "0781  SanDisk Corp.\n"
    "\t5581  Ultra Flair\n"
    "04a9  Canon, Inc.\n"
    "\t1000  S10\n";

// The kernel's USB list is no longer in /proc: it is a recorded file on a
// tmpfs laid over /proc/bus.
void lay_devices(kest::appliance::Sandbox &sb) {
    // A tmpfs over /proc/bus lets a recorded file stand where the kernel's list is read, made
    // read-only like the real one.
    sb.tmpfs("/proc/bus", 1u << 20);
    sb.write("/proc/bus/usb/devices", kDevices, 0444);
}

TEST_F(UsbSandbox, InfoOfADiskAndAPrinter) {
    lay_tables(sb());
    lay_devices(sb());
    sb().write("/usr/kest/etc.defaults/usb.map", kMap);
    auto r = sb().call([] {
        KEST_USB_DEV_INFO info;
        // A fill byte, so a field the call leaves unset shows up as a mismatch.
        std::memset(&info, 0x5a, sizeof info);
        REQUIRE(KESTUSBDevGetInfo("sdb", &info) == 0);
        REQUIRE(info.kind == KEST_USB_KIND_DISK);
        // All taken from the disk's T line: Bus=01, Dev#=3, Port=02, Lev=01, Spd=480.
        REQUIRE(info.bus == 1 && info.devNum == 3 && info.port == 2 && info.level == 1 && info.speed == 480);
        REQUIRE(info.vendorId == 0x0781 && info.productId == 0x5581 && info.interfaces == 1);
        REQUIRE(info.ifClass == 8 && info.ifSubClass == 6);
        REQUIRE(std::strcmp(info.szDriver, "usb-storage") == 0);
        REQUIRE(std::strcmp(info.szManufacturer, "SanDisk Corp.") == 0);  // the map's names win
        REQUIRE(std::strcmp(info.szProduct, "Ultra Flair") == 0);
        // Vendor, product and serial number, joined by colons.
        REQUIRE(std::strcmp(info.szId, "0781:5581:4C530001") == 0);

        // The kernel lists a printer like any USB device; its name makes it
        // one. The map knows the vendor only: the device's product stays.
        REQUIRE(KESTUSBDevGetInfo("lp0", &info) == 0);
        REQUIRE(info.kind == KEST_USB_KIND_PRINTER);
        REQUIRE(info.ifClass == 7 && std::strcmp(info.szDriver, "usblp") == 0);
        REQUIRE(std::strcmp(info.szManufacturer, "Canon, Inc.") == 0);
        REQUIRE(std::strcmp(info.szProduct, "iP4000") == 0);
        REQUIRE(info.szId[0] == '\0');  // no serial number

        // Without the map the device's own strings stand.
        REQUIRE(::unlink("/usr/kest/etc.defaults/usb.map") == 0);
        // The same look-up with the map gone falls back to the S lines.
        REQUIRE(KESTUSBDevGetInfo("sdb", &info) == 0);
        REQUIRE(std::strcmp(info.szManufacturer, "SanDisk") == 0);
        REQUIRE(std::strcmp(info.szProduct, "Ultra") == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Only the printer's look-up reads past the odd line.
    EXPECT_EQ(log_matching(sb(), "fail to parse the line. [C:x]").size(), 1u);
}

TEST_F(UsbSandbox, InfoFailures) {
    lay_tables(sb());
    // A node for sdz, so its failure comes from its table value, not a missing device.
    sb().write("/dev/sdz", "");
    auto r = sb().call([] {
        KEST_USB_DEV_INFO info{};
        const struct {
            const char *name;
            int code;
        } cases[] = {
            {nullptr, KLIB_ERR_INVALID_ARG},
            {"../sda", KLIB_ERR_INVALID_ARG},
            {"sdz", KLIB_ERR_INVALID_ARG},     // value without bus and number
            {"sdy", KLIB_ERR_INVALID_ARG},     // not in the table
            {"sdb", KLIB_ERR_OPEN_FAILED},     // no device list
        };
        for (const auto &c : cases) {
            KLIBCErrorSet(0);
            REQUIRE(KESTUSBDevGetInfo(c.name, &info) == -1);
            REQUIRE(KLIBCErrorGet() == c.code);
        }
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    const auto format = log_matching(sb(), "format error, szValue = [broken]");
    ASSERT_EQ(format.size(), 1u);
    // The format error is logged under the bus-and-number helper's name.
    EXPECT_EQ(format[0].rfind("KESTUSBIGetNumByName(", 0), 0u) << format[0];
    EXPECT_EQ(log_matching(sb(), "KESTUSBIGetNumByName(").size(), 2u);
    EXPECT_EQ(log_matching(sb(), "fail to get the value for key [sdy]").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "KESTUSBDevGetInfo: get devnum & busnum for [sdz]").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "KESTUSBDevGetInfo: get devnum & busnum for [sdy]").size(), 1u);
}

TEST_F(UsbSandbox, InfoOfADeviceTheKernelDoesNotList) {
    lay_tables(sb());
    lay_devices(sb());
    // sdc's table entry gives bus 1 and device 4, which the recorded list has no record of, so the
    // number look-up succeeds and the info look-up fails.
    sb().write("/dev/sdc", "");
    auto r = sb().call([] {
        KEST_USB_DEV_INFO info{};
        int bus = 0, dev = 0;
        REQUIRE(KESTUSBIGetNumByName("sdc", &bus, &dev) == 0);
        REQUIRE(bus == 1 && dev == 4);
        REQUIRE(KESTUSBDevGetInfo("sdc", &info) == -1);
        REQUIRE(KESTUSBIGetNumByName(nullptr, &bus, &dev) == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Only the null name logs a parameter error.
    EXPECT_EQ(log_matching(sb(), "parameter error").size(), 1u);
}

TEST_F(UsbSandbox, LookupOfTheMap) {
    sb().write("/usr/kest/etc.defaults/usb.map", kMap);
    auto r = sb().call([] {
        // An 8-byte vendor buffer, so a longer map name is cut to 7 characters and a terminator.
        char vendor[8] = "v";
        char product[64] = "p";
        REQUIRE(KESTUSBDevLookup(0x1d6b, vendor, sizeof vendor, 2, product, sizeof product) == 0);
        REQUIRE(std::strcmp(vendor, "v") == 0 && std::strcmp(product, "p") == 0);  // root hubs: not looked up
        REQUIRE(KESTUSBDevLookup(0x781, vendor, sizeof vendor, 0x5581, product, sizeof product) == 0);
        REQUIRE(std::strcmp(vendor, "SanDisk") == 0);  // cut to its buffer
        REQUIRE(std::strcmp(product, "Ultra Flair") == 0);
        KLIBCErrorSet(0);
        // An unknown vendor fails; the map is still there.
        REQUIRE(KESTUSBDevLookup(0x9999, vendor, sizeof vendor, 1, product, sizeof product) == -1);
        REQUIRE(::unlink("/usr/kest/etc.defaults/usb.map") == 0);
        // With the map gone the failure is an open failure.
        REQUIRE(KESTUSBDevLookup(0x781, vendor, sizeof vendor, 1, product, sizeof product) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

// A disk image partitioned by sfdisk with one partition of `type` at
// `start`, and the backup marker in its marker sector when asked.
void make_disk(kest::appliance::Sandbox &sb, const std::string &dev, const char *type, int start, bool marker) {
    auto made = sb.call([&] {
        int fd = ::open(dev.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // A 16 MiB image file stands as the whole disk.
        REQUIRE(fd >= 0 && ::ftruncate(fd, 16 << 20) == 0);
        if (marker) {
            // The marker is written at its sector's byte offset, 512 bytes to a sector.
            REQUIRE(::pwrite(fd, KEST_USB_BKP_MARK, sizeof KEST_USB_BKP_MARK, 512L * KEST_USB_BKP_MARK_SECTOR) ==
                    static_cast<ssize_t>(sizeof KEST_USB_BKP_MARK));
        }
        ::close(fd);
        return 0;
    });
    ASSERT_EQ(made.value, 0);
    kest::appliance::RunOptions options;
    // A script for sfdisk: a DOS label and one partition of 8192 sectors of the given type at the
    // given start.
    options.input = "label: dos\nstart=" + std::to_string(start) + ", size=8192, type=" + type + "\n";
    // The device is an image file, so sfdisk is told neither to reread it nor to tell the kernel.
    auto r = sb.run({"/usr/sbin/sfdisk", "-q", "--no-reread", "--no-tell-kernel", dev}, options);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
}

TEST_F(UsbSandbox, BackupDisksByLayoutAndMarker) {
    struct Case {
        const char *type;
        int start;
        bool marker;
        const char *partition;  // mkfs run on /dev/sdq1, or nothing
        const char *defaultfs;  // kestinfo.conf's defaultfs, or nothing
        int result, fsId;
    } cases[] = {
        {"83", 16065, true, "mkfs.ext4", nullptr, 0, 3},
        {"83", 16065, true, "mkfs.ext2", nullptr, 0, 2},
        {"83", 16065, true, nullptr, nullptr, 0, 0},       // reiserfs when nothing says
        {"83", 16065, true, nullptr, "ext4", 0, 3},
        {"83", 16065, true, nullptr, "vfat", 0, -1},       // not a default a backup disk may have
        {"7", 16065, true, nullptr, nullptr, 0, 4},
        {"b", 16065, true, nullptr, nullptr, 0, 1},
        {"b", 16065, false, nullptr, nullptr, -1, 1},      // no marker
        {"83", 2048, true, nullptr, nullptr, -1, 77},      // whatever the marker
        {"82", 16065, true, nullptr, nullptr, -1, 77},     // swap
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + "@" + std::to_string(c.start));
        make_disk(sb(), "/dev/sdq", c.type, c.start, c.marker);
        // mkfs puts a filesystem on /dev/sdq1, standing as the partition's device; otherwise a
        // file left by an earlier case is removed so its filesystem is not read.
        if (c.partition != nullptr) {
            auto mk = sb().call([] {
                int fd = ::open("/dev/sdq1", O_RDWR | O_CREAT | O_TRUNC, 0600);
                REQUIRE(fd >= 0 && ::ftruncate(fd, 4 << 20) == 0);
                ::close(fd);
                return 0;
            });
            ASSERT_EQ(mk.value, 0);
            auto r = sb().run({std::string("/usr/sbin/") + c.partition, "-q", "-F", "/dev/sdq1"});
            ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
        } else if (sb().exists("/dev/sdq1")) {
            sb().remove("/dev/sdq1");
        }
        // The default filesystem is written or removed for each case, so no earlier case's default
        // carries over.
        if (c.defaultfs != nullptr) {
            sb().write("/etc.defaults/kestinfo.conf", std::string("defaultfs=\"") + c.defaultfs + "\"\n");
        } else if (sb().exists("/etc.defaults/kestinfo.conf")) {
            sb().remove("/etc.defaults/kestinfo.conf");
        }
        auto r = sb().call([&] {
            unsigned char buf[512];
            // Starts at 77 so a call that never sets the id shows it.
            int fsId = 77;
            if (KESTUSBBkpIsDevBkpDisk("sdq", buf, &fsId) != c.result) return 1;
            return fsId == c.fsId ? 0 : 2;
        });
        EXPECT_EQ(r.value, 0);
    }
    // Only the swap case meets the partition-type message.
    EXPECT_EQ(log_matching(sb(), "partition type is neither NTFS, FAT nor Linux.").size(), 1u);
}

TEST_F(UsbSandbox, BackupDiskThatCannotBeRead) {
    // Two zero-filled sectors: no DOS signature, and too short to reach the marker sector.
    sb().write("/dev/sdr", std::string(1024, '\0'));
    auto r = sb().call([] {
        unsigned char buf[512];
        REQUIRE(KESTUSBBkpIsDevBkpDisk("/dev/sdr", buf, nullptr) == -1);  // no DOS signature
        // A device with no node fails on the read of its first sector.
        REQUIRE(KESTUSBBkpIsDevBkpDisk("sdnone", buf, nullptr) == -1);
        REQUIRE(KESTUSBBkpDiskMarkCheck("sdr", buf) == -1);               // too short for the marker
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Starting at zero collects every log text so far.
    std::size_t seen = 0;
    const auto texts = log_texts_since(sb(), seen);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "usb_bkp_is_dev_bkp_disk:N No DOS signature."), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "usb_bkp_is_dev_bkp_disk:N KESTReadOneSectorFromDev failed. szDevPath=[sdnone], "
                        "errno=[0x0900]"),
              texts.end());
}

}  // namespace
