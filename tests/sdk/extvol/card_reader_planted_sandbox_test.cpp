// /tmp/cardreader planted by another local user (uid 65534): the volume
// listing's card-reader test reads it as absent, at once.
#include <string>

#include "kestvolume.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::kPlants;
using kest::test::Plant;
using kest::test::plant_at;

class CardReaderPlanted : public SandboxTest {};

// The link puts sdq under usb1/1-4, so the line in names marks it a reader; each entry of kPlants
// then plants that same text at /tmp/cardreader, and the check must read it as no reader.
TEST_F(CardReaderPlanted, PlantedNameIsNoReader) {
    sb().mkdir("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host6/target6:0:0/6:0:0:0");
    sb().mkdir("/sys/block/sdq");
    sb().symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host6/target6:0:0/6:0:0:0",
                 "/sys/block/sdq/device");
    const std::string names = "/devices/pci0000:00/0000:00:14.0/usb1/1-4\n";
    // Root's own file names the reader.
    sb().write("/tmp/cardreader", names);
    // With root's own file the same layout gives 1, so a 0 in the loop comes from how the file was
    // planted and not from its text.
    EXPECT_EQ(sb().call([] { return KESTDevIsCardReader("sdq"); }).value, 1);
    for (const auto &c : kPlants) {
        SCOPED_TRACE(c.what);
        const Plant plant = c.plant;
        // A false r.exited is reported below as the child being killed, so a reader that blocks on
        // the planted file fails the test.
        auto r = sb().call(
            [plant, names] {
                REQUIRE(plant_at("/tmp/cardreader", plant, names));
                REQUIRE(KESTDevIsCardReader("sdq") == 0);
                return 0;
            },
            20);
        ASSERT_TRUE(r.exited) << "killed: the reader hung";
        // A nonzero value is the line of the REQUIRE that failed.
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
}
