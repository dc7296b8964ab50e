// The readers of the device tables, the kernel's USB device list and the
// vendor/product map, over texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestusb.h"
#include "usb/usb_internal.h"

namespace usb = kest::sdk::usb;

namespace {

// table_names yields the first token of each line, skipping leading blanks and cutting at "=",
// blank or tab. Empty lines and a line holding only "=" give nothing, and the last line counts
// even without a newline.
TEST(UsbTable, FirstTokenOfEveryLine) {
    const std::string text =
        "sdb=/devices/pci0000:00/usb1/1-1/1-1:1.0/1/3\n"
        "\n"
        "  lp0 = x/2/2\n"
        "ip1\tfoo\n"
        "=\n"
        "usbcopy";  // no final newline
    // The expected order is the order of the lines, so duplicates or sorting would show here.
    EXPECT_EQ(usb::table_names(text), (std::vector<std::string>{"sdb", "lp0", "ip1", "usbcopy"}));
    EXPECT_TRUE(usb::table_names("").empty());
}

// value_bus_dev takes the last two slash-separated fields as bus and device; "x/12/104" gives bus
// 12 and device 104.
TEST(UsbTable, BusAndDeviceNumberFromTheValue) {
    struct Case {
        const char *value;
        bool ok;
        int bus, dev;
    } cases[] = {
        {"/devices/pci/usb1/1-1/1-1:1.0/1/3", true, 1, 3},
        {"x/12/104", true, 12, 104},
        {"/2/7 ", true, 2, 7},
        {"x/2/", false, 0, 0},
        {"x/a/3", false, 0, 0},
        {"3", false, 0, 0},
        {"/3", false, 0, 0},
        {"x/1/99999999999", false, 0, 0},
    };
    for (const Case &c : cases) {
        int bus = 0, dev = 0;
        EXPECT_EQ(usb::value_bus_dev(c.value, bus, dev), c.ok) << c.value;
        // Outputs are only checked on success, so nothing here fixes what a failed parse leaves in
        // bus and dev.
        if (c.ok) {
            EXPECT_EQ(bus, c.bus) << c.value;
            EXPECT_EQ(dev, c.dev) << c.value;
        }
    }
}

// Names that are empty, "..", or hold a slash are refused, so an accepted name stays one component
// when joined under a directory.
TEST(UsbTable, DeviceNamesThatMayBecomePaths) {
    EXPECT_TRUE(usb::plain_device_name("sdq"));
    EXPECT_FALSE(usb::plain_device_name(""));
    EXPECT_FALSE(usb::plain_device_name(".."));
    EXPECT_FALSE(usb::plain_device_name("../sda"));
    EXPECT_FALSE(usb::plain_device_name("sdq/1"));
    // By these cases, "sd" names and "usbcopy" are disks, "lp" names are printers, "ip" names are
    // network printers, and anything else is OTHER.
    EXPECT_EQ(usb::kind_of("sdq"), KEST_USB_KIND_DISK);
    EXPECT_EQ(usb::kind_of("usbcopy"), KEST_USB_KIND_DISK);
    EXPECT_EQ(usb::kind_of("lp0"), KEST_USB_KIND_PRINTER);
    EXPECT_EQ(usb::kind_of("ip3"), KEST_USB_KIND_NET_PRINTER);
    EXPECT_EQ(usb::kind_of("ttyUSB0"), KEST_USB_KIND_OTHER);
}

// The root hub, a storage device with two interfaces, a printer, and a last
// device that lists no interface.
const char kDevices[] =
    "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480  MxCh= 6\n"
    "D:  Ver= 2.00 Cls=09(hub  ) Sub=00 Prot=01 MxPS=64 #Cfgs=  1\n"
    "P:  Vendor=1d6b ProdID=0002 Rev= 3.10\n"
    "S:  Manufacturer=Linux 3.10.105 ehci_hcd\n"
    "S:  Product=EHCI Host Controller\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=e0 MxPwr=  0mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n"
    "\n"
    "T:  Bus=01 Lev=01 Prnt=01 Port=02 Cnt=01 Dev#=  3 Spd=480  MxCh= 0\n"
    "D:  Ver= 2.10 Cls=00(>ifc ) Sub=00 Prot=00 MxPS=64 #Cfgs=  1\n"
    "P:  Vendor=0781 ProdID=5581 Rev= 1.00\n"
    "S:  Manufacturer=SanDisk\n"
    "S:  Product=Ultra\n"
    "S:  SerialNumber=4C530001\n"
    "C:* #Ifs= 2 Cfg#= 1 Atr=80 MxPwr=224mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n"
    "I:* If#= 1 Alt= 0 #EPs= 2 Cls=ff(vend.) Sub=0a Prot=00 Driver=(none)\n"
    "\n"
    "T:  Bus=02 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=12   MxCh= 0\n"
    "P:  Vendor=04a9 ProdID=10a2 Rev= 1.00\n"
    "C:\n"
    "I:* If#= 0 Alt= 0 #EPs= 2 Cls=07(print) Sub=01 Prot=02 Driver=usblp\n"
    "T:  Bus=03 Lev=01 Prnt=01 Port=05 Cnt=01 Dev#=  9 Spd=1.5  MxCh= 0\n"
    "P:  Vendor=046d ProdID=c077 Rev=72.00\n"
    "S:  Product=USB Optical Mouse\n";

// Device 3 on bus 1 takes bus, level, port, number and speed from its T: line, ids from P:, and
// the count from C: "#Ifs= 2". Class, subclass and driver come from the first I: line only; the
// second interface's Cls=ff does not replace 0x08.
TEST(UsbDevices, FindsTheDeviceAtItsFirstInterface) {
    KEST_USB_DEV_INFO info{};
    ASSERT_TRUE(usb::devices_find(kDevices, 1, 3, &info));
    EXPECT_EQ(info.bus, 1);
    EXPECT_EQ(info.level, 1);
    EXPECT_EQ(info.port, 2);
    EXPECT_EQ(info.devNum, 3);
    EXPECT_EQ(info.speed, 480);
    EXPECT_EQ(info.vendorId, 0x0781);
    EXPECT_EQ(info.productId, 0x5581);
    EXPECT_EQ(info.interfaces, 2);
    EXPECT_EQ(info.ifClass, 0x08);
    EXPECT_EQ(info.ifSubClass, 0x06);
    EXPECT_STREQ(info.szDriver, "usb-storage");
    EXPECT_STREQ(info.szManufacturer, "SanDisk");
    EXPECT_STREQ(info.szProduct, "Ultra");
    EXPECT_STREQ(info.szSerial, "4C530001");
}

// The printer has no S: lines and a bare "C:", so the SanDisk strings and interface count must not
// remain.
TEST(UsbDevices, StringsDoNotCarryOverFromTheDeviceBefore) {
    KEST_USB_DEV_INFO info{};
    ASSERT_TRUE(usb::devices_find(kDevices, 2, 2, &info));
    EXPECT_EQ(info.speed, 12);
    EXPECT_EQ(info.ifClass, 0x07);
    EXPECT_STREQ(info.szDriver, "usblp");
    EXPECT_STREQ(info.szManufacturer, "");
    EXPECT_STREQ(info.szSerial, "");
    // A C: line without "#Ifs=" gives an interface count of 0.
    EXPECT_EQ(info.interfaces, 0);
}

// The mouse ends the text without an I: line, yet it is still found. The preset class 77 must come
// back as 0, so the class is written even when no interface is listed.
TEST(UsbDevices, LastDeviceWithoutInterfaceCountsWithClassZero) {
    KEST_USB_DEV_INFO info{};
    info.ifClass = 77;
    ASSERT_TRUE(usb::devices_find(kDevices, 3, 9, &info));
    // "Spd=1.5" reads as 1, the integer part.
    EXPECT_EQ(info.speed, 1);
    EXPECT_EQ(info.ifClass, 0);
    EXPECT_EQ(info.ifSubClass, 0);
    EXPECT_STREQ(info.szProduct, "USB Optical Mouse");
    EXPECT_STREQ(info.szDriver, "");
}

TEST(UsbDevices, UnlistedDevicesAreNotFound) {
    KEST_USB_DEV_INFO info{};
    EXPECT_FALSE(usb::devices_find(kDevices, 1, 4, &info));
    EXPECT_FALSE(usb::devices_find(kDevices, 2, 3, &info));
    // Bus 1's numbers are cleared at its interface: asking for nothing
    // there finds nothing.
    EXPECT_FALSE(usb::devices_find(kDevices, 0, 0, &info));
    EXPECT_FALSE(usb::devices_find("", 1, 1, &info));
}

// A device with only Bus and Dev# on its T: line is still found. The 300-character product is cut
// to 127 characters.
TEST(UsbDevices, LongStringsAreCut) {
    const std::string text = "T:  Bus=01 Dev#=  2\nS:  Product=" + std::string(300, 'x') + "\nI:  Cls=08\n";
    KEST_USB_DEV_INFO info{};
    ASSERT_TRUE(usb::devices_find(text, 1, 2, &info));
    EXPECT_EQ(std::string(info.szProduct), std::string(127, 'x'));
}

const char kMap[] =
    "# comment\n"
    "0781  SanDisk Corp.\n"
    "\t5580  SDCZ80 Flash Drive\n"
    "\t\t00  interface line\n"
    "\t5581  Ultra  \n"
    "04A9  Canon, Inc.\n"
    "\t1000  S10 printer\n"
    "\n"
    "\t10a2  listed after an empty line\n"
    "046d  Logitech, Inc.\n";

// Vendor lines start at column 0 and product lines with one tab; two-tab lines and "#" lines are
// skipped. Hex matches regardless of case ("04A9"), and trailing blanks are trimmed ("Ultra  "
// gives "Ultra"). An empty line ends the vendor, so 10a2 is not found under Canon.
TEST(UsbMap, VendorAndProductNames) {
    struct Case {
        long vendor, product;
        bool vendorFound;
        const char *vendorName;
        bool productFound;
        const char *productName;
    } cases[] = {
        {0x0781, 0x5581, true, "SanDisk Corp.", true, "Ultra"},
        {0x0781, 0x5580, true, "SanDisk Corp.", true, "SDCZ80 Flash Drive"},
        {0x0781, 0x0001, true, "SanDisk Corp.", false, ""},
        {0x04a9, 0x1000, true, "Canon, Inc.", true, "S10 printer"},  // case of the hex ignored
        {0x04a9, 0x10a2, true, "Canon, Inc.", false, ""},            // the empty line ends the vendor
        {0x046d, 0xc077, true, "Logitech, Inc.", false, ""},         // the map's last line
        {0x1234, 0x5581, false, "", false, ""},
    };
    for (const Case &c : cases) {
        // A fresh MapNames per case keeps one lookup's names from showing in the next.
        usb::MapNames names;
        // The return value reports only the vendor; whether the product matched is in
        // names.productFound.
        EXPECT_EQ(usb::map_find(kMap, c.vendor, c.product, names), c.vendorFound) << std::hex << c.vendor;
        EXPECT_EQ(names.vendor, c.vendorName);
        EXPECT_EQ(names.productFound, c.productFound) << std::hex << c.vendor << ":" << c.product;
        EXPECT_EQ(names.product, c.productName);
    }
}

}  // namespace
