// The rebuild of the map from the disks on a model without RAID: the data
// partition becomes the one volume, and with nothing to show the map is
// still written.
#include <string>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "space_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;

// Replaces get_key_value with a script answering "no", and writes the port configuration to
// kestinfo.conf.
class SpaceRebuildSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        StandIn tool;
        tool.out = "no\n";
        sb().standin("/bin/get_key_value", tool);
        sb().write("/etc.defaults/kestinfo.conf",
                   "internalportcfg=\"0xff\"\nusbportcfg=\"0x10000\"\nesataportcfg=\"0x0\"\n");
    }
};

// With no disks, the dump returns 0, still writes an empty spaces document that passes the schema,
// and leaves the meta file empty.
TEST_F(SpaceRebuildSandbox, NoArraysStillWritesTheMap) {
    auto r = sb().call([] { return KESTSpaceMapFileDump(); });
    EXPECT_EQ(r.value, 0) << r.err;
    const std::string map = sb().read("/tmp/space/space_mapping.xml");
    EXPECT_EQ(map, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n</spaces>\n");
    EXPECT_EQ(kest::space_test::schema_errors(map), "");
    EXPECT_EQ(sb().read("/tmp/space/space_meta.status"), "");
}

TEST_F(SpaceRebuildSandbox, SingleDataPartitionIsTheOneVolume) {
    // An 8 MiB ext2 on sda3 is the only data partition, and the dump counts it as one space.
    sb().ext2("/dev/sda3", 8u << 20);
    auto r = sb().call([] { return KESTSpaceMapFileDump(); });
    EXPECT_EQ(r.value, 1) << r.err;
    const std::string map = sb().read("/tmp/space/space_mapping.xml");
    EXPECT_NE(map.find("\t<space path=\"/dev/sda3\" reference=\"/volume1\" >\n"), std::string::npos) << map;
    EXPECT_NE(map.find("\t\t\t<volume path=\"/volume1\" dev_path=\"/dev/sda3\">\n"), std::string::npos) << map;
    EXPECT_EQ(kest::space_test::schema_errors(map), "");
    // Checks the enumerated volume inside the sandbox and folds the result into one value: 0 on
    // success, otherwise 10 plus the count found, so a wrong count shows in the failure.
    auto e = sb().call([] {
        SPACE_INFO *list = nullptr;
        const int n = KESTSpaceInfoEnumByType(KEST_SPACE_TYPE_VOLUME, &list);
        const int type = list ? list->deviceType : -1;
        const bool sized = list && list->size == (8u << 20);
        KESTSpaceInfoFree(list);
        return n == 1 && type == KEST_SPACE_DEV_SINGLE_DISK && sized ? 0 : 10 + n;
    });
    EXPECT_EQ(e.value, 0) << "a partition of one internal disk, its size from the device";
}
