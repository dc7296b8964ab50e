// The port every disk hangs on, from the model's port bitmaps, and the disks
// that expansion units list.
#include <cstdio>
#include <string>

#include "kestcore.h"
#include "kesthw.h"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;

namespace {

// Internal sda and sdb, eSATA sdc, cache sdd, USB sdq and sdr.
constexpr char kModel[] =
    "unique=\"kest_x86\"\n"
    "internalportcfg=\"0x3\"\n"
    "esataportcfg=\"0x4\"\n"
    "cacheportcfg=\"0x8\"\n"
    "usbportcfg=\"0x30000\"\n";

// Every test starts from kModel, and a test may rewrite that file before its calls.
class PortTest : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", kModel);
    }
    // The unit's list goes into the host's kest_pm_info as one kest_device_list= line of
    // comma-separated device paths.
    void unit_lists(const std::string &host, const std::string &devices) {
        sb().write("/sys/class/scsi_host/" + host + "/kest_pm_info", "kest_device_list=" + devices + "\n");
    }
    // The port types of names, space-separated, from one process.
    std::string ports(const std::vector<const char *> &names) {
        // All names are checked in one process, so whatever maps the first call reads are what the
        // later calls use.
        RunResult r = sb().call([&] {
            for (const char *n : names) std::printf("%d ", KESTExternalDiskPortCheck(n));
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }
};

TEST_F(PortTest, DisksAreClassifiedByTheirLetter) {
    // The codes, name by name: 1 internal, 2 eSATA, 7 cache, 4 USB, 5 kestboot, 6 isd. An sd name
    // in no map gives 8 (sdf, sdz, the bare "sd", uppercase "sdA"), and other names and null give
    // 0. A /dev/ prefix and partition digits do not change the answer.
    EXPECT_EQ(ports({"sda", "/dev/sdb3", "/dev/sdc2", "sdd", "/dev/sdq", "sdr1", "sdf", "sdz", "hda", "/dev/md0",
                     "kestboot1", "/dev/kestboot2", "isda", "/dev/isd1", "sd", "/dev/sdA", nullptr}),
              "1 1 2 7 4 4 8 8 0 0 5 5 6 6 8 8 0 ");
    EXPECT_EQ(kest::appliance::log_matching(sb(), "device path should not be NULL").size(), 1u);
}

TEST_F(PortTest, ESataDiskOfAnExpansionUnit) {
    // A unit that lists sdc turns the eSATA disk into 3, for its partition as well; sda stays
    // internal.
    unit_lists("host3", "/dev/sdc,/dev/sde");
    EXPECT_EQ(ports({"/dev/sdc2", "sdc", "sda"}), "3 3 1 ");
}

TEST_F(PortTest, UnitListingMatchesWholeNames) {
    // sdc is not sdca: more than 26 disks give four-letter names.
    unit_lists("host3", "/dev/sdca,/dev/sdcb");
    // sdc stays plain eSATA (2), because the unit's list holds only longer names that begin with
    // sdc.
    EXPECT_EQ(ports({"sdc"}), "2 ");
}

TEST_F(PortTest, WithoutTheUsbMapNothingButBootDevicesIsKnown) {
    // With no usbportcfg, even sda and isda give 0, while kestboot1 still gives 5. The missing key
    // is logged twice over the three calls.
    sb().write("/etc.defaults/kestinfo.conf", "internalportcfg=\"0x3\"\n");
    EXPECT_EQ(ports({"kestboot1", "sda", "isda"}), "5 0 0 ");
    EXPECT_EQ(
        kest::appliance::log_matching(sb(), "Get usbportcfg key from /etc.defaults/kestinfo.conf Error").size(),
        2u);
}

TEST_F(PortTest, MapsAreReadAgainOnlyWhileTheUsbMapIsZero) {
    // A zero USB map makes sdq unknown (8). Once the file holds 0x10000, the next call reads it
    // and sdq becomes USB (4). After that the map is nonzero, so the change to 0x1 is never read
    // and sdq stays 4.
    sb().write("/etc.defaults/kestinfo.conf", "usbportcfg=\"0\"\n");
    RunResult r = sb().call([] {
        const int before = KESTExternalDiskPortCheck("sdq");
        KLIBCFileSetKeyValue("/etc.defaults/kestinfo.conf", "usbportcfg", "0x10000", nullptr);
        const int loaded = KESTExternalDiskPortCheck("sdq");
        KLIBCFileSetKeyValue("/etc.defaults/kestinfo.conf", "usbportcfg", "0x1", nullptr);
        const int kept = KESTExternalDiskPortCheck("sdq");
        std::printf("%d %d %d", before, loaded, kept);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "8 4 4");
}

TEST_F(PortTest, EnumListsTheDisksOfOnePortType) {
    // Only the /sys/block names are listed, each under its port type. sdf falls under none of
    // types 1 to 7, and loop0 and md0 under no type at all. Type 3 is empty because no unit lists
    // a disk.
    for (const char *d : {"sdq", "sdb", "sda", "sdc", "sdd", "sdf", "kestboot", "isda", "loop0", "md0"})
        sb().mkdir(std::string("/sys/block/") + d);
    RunResult r = sb().call([] {
        for (int type : {1, 2, 3, 4, 5, 6, 7}) {
            KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
            if (type == 1) KLIBCSzListPush(&list, "zz");  // what the caller had is kept and sorted in
            const int rc = KESTExternalDiskPortEnum(static_cast<DISK_PORT_TYPE>(type), &list);
            std::printf("%d:%d", type, rc);
            for (int i = 0; i < list->nItem; ++i) std::printf(" %s", list->items[i]);
            std::printf("\n");
            KLIBCSzListFree(list);
        }
        KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
        // The no-port and unknown types are each refused with -1 and a log line, and a null list
        // pointer is refused too.
        std::printf("%d %d %d\n", KESTExternalDiskPortEnum(DISK_PORT_TYPE_NO_PORT, &list),
                    KESTExternalDiskPortEnum(DISK_PORT_TYPE_UNKNOWN, &list),
                    KESTExternalDiskPortEnum(DISK_PORT_TYPE_INTERNAL, nullptr));
        KLIBCSzListFree(list);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out,
              "1:0 sda sdb zz\n"
              "2:0 sdc\n"
              "3:0\n"
              "4:0 sdq\n"
              "5:0 kestboot\n"
              "6:0 isda\n"
              "7:0 sdd\n"
              "-1 -1 -1\n");
    EXPECT_EQ(kest::appliance::log_matching(sb(), "disk port type doesn't exist").size(), 2u);
}

TEST_F(PortTest, EnumWithoutMatchesAddsNothing) {
    // With no /sys/block entries of this type, the call succeeds and adds nothing.
    RunResult r = sb().call([] {
        KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
        const int rc = KESTExternalDiskPortEnum(DISK_PORT_TYPE_ISD, &list);
        const int n = list->nItem;
        KLIBCSzListFree(list);
        return rc == 0 && n == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(PortTest, UnitDiskNamesFromEveryHostInNameOrder) {
    // Every host* folder is read in name order, so host10 comes before host2, and nothost is
    // skipped. A folder without kest_pm_info adds nothing, junk is dropped, and /dev/sdh1 is named
    // sdh. Each name is followed by a space.
    sb().mkdir("/sys/class/scsi_host/host0");  // no unit behind it
    unit_lists("host1", "/dev/sdc,/dev/sde");
    unit_lists("host10", "/dev/sdf");
    unit_lists("host2", "/dev/sdg,junk,/dev/sdh1");
    unit_lists("nothost", "/dev/sdx");
    sb().write("/dev/sdc", "");
    sb().write("/dev/sdg", "");
    RunResult r = sb().call([] {
        char buf[64];
        std::printf("%d [%s]\n", KESTExternalDiskPortEnumEUnit(0, buf, sizeof buf), buf);
        // With 1, only names whose /dev node exists are kept, here sdc and sdg.
        std::printf("%d [%s]\n", KESTExternalDiskPortEnumEUnit(1, buf, sizeof buf), buf);
        // "sdc sdg " is eight characters, so nine bytes hold it with the terminator and eight do
        // not. The short buffer and the null buffer fail with the codes printed in hex.
        char fits[9];
        std::printf("%d [%s]\n", KESTExternalDiskPortEnumEUnit(1, fits, sizeof fits), fits);
        char small[8];
        KLIBCErrorSet(0);
        const int rc = KESTExternalDiskPortEnumEUnit(1, small, sizeof small);
        std::printf("%d %x\n", rc, static_cast<unsigned>(KLIBCErrorGet()));
        KLIBCErrorSet(0);
        const int null_rc = KESTExternalDiskPortEnumEUnit(0, nullptr, 8);
        std::printf("%d %x\n", null_rc, static_cast<unsigned>(KLIBCErrorGet()));
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out,
              "0 [sdc sde sdf sdg sdh ]\n"
              "0 [sdc sdg ]\n"
              "0 [sdc sdg ]\n"
              "-1 be00\n"
              "-1 d00\n");
}

TEST_F(PortTest, UnitListingWithoutDisksFails) {
    // First with no scsi_host folder at all, then with a host whose list is empty; both find no
    // disk and return -1.
    RunResult none = sb().call([] {
        char buf[32];
        return KESTExternalDiskPortEnumEUnit(0, buf, sizeof buf);
    });
    EXPECT_EQ(none.value, -1);
    sb().mkdir("/sys/class/scsi_host/host0");
    unit_lists("host1", "");
    RunResult empty = sb().call([] {
        char buf[32];
        return KESTExternalDiskPortEnumEUnit(0, buf, sizeof buf);
    });
    EXPECT_EQ(empty.value, -1);
}

}  // namespace
