// Progress files planted by another local user (uid 65534) under the fixed
// names the mkfs and resize2fs readers open: read as absent, at once.
#include <cstdio>
#include <string>

#include "kestcore.h"
#include "kestfs.h"
#include "kestsleep.hpp"
#include "named_process.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::kPlants;
using kest::test::Plant;
using kest::test::plant_at;

// Fixture with no setup; each case plants its own file inside the call.
class FsProgressPlanted : public SandboxTest {};

namespace {
// Handed to set_sleeper so that any wait in the progress reader returns at once, and a reader that
// loops shows up within the 20-second limit.
void no_sleep(unsigned) {}
}  // namespace

TEST_F(FsProgressPlanted, MkfsProgressPlantedReadsAsAbsent) {
    for (const auto &c : kPlants) {
        SCOPED_TRACE(c.what);
        const Plant plant = c.plant;
        auto r = sb().call(
            [plant] {
                REQUIRE(plant_at("/tmp/mkfs.progress.sdb5", plant, "10/20\n"));
                // done and total start at 7 so the check can see that a failed read leaves them as
                // they were.
                uint64_t done = 7, total = 7;
                REQUIRE(KESTFSMkfsStatusGet("/dev/sdb5", &done, &total) == -1);
                REQUIRE(KLIBCErrorGet() == KLIB_ERR_NO_SUCH_FILE);
                REQUIRE(done == 7 && total == 7);
                return 0;
            },
            20);
        ASSERT_TRUE(r.exited) << "killed: the reader hung";
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
}

TEST_F(FsProgressPlanted, ExpandProgressPlantedReadsAsAbsent) {
    // Root's resize2fs runs all along: a good file would give 42.5 at the
    // first check.
    for (const auto &c : kPlants) {
        SCOPED_TRACE(c.what);
        const Plant plant = c.plant;
        auto r = sb().call(
            [plant] {
                // A process named resize2fs stays running, so the reader takes the expansion as in
                // progress and goes on to read the file.
                kest::test::NamedProcess resize2fs("resize2fs", kest::test::Posing::kLink, false);
                REQUIRE(resize2fs.running());
                kest::test::set_sleeper(no_sleep);
                REQUIRE(plant_at("/tmp/resize2fs.progress.vg1.volume_1", plant, "42.5\n"));
                float percent = -1;
                const int rc = KESTFSExpandProgressGet("/dev/vg1/volume_1", &percent);
                std::printf("%d %.1f", rc, static_cast<double>(percent));
                return 0;
            },
            20);
        ASSERT_TRUE(r.exited) << "killed: the reader hung";
        // Only the return code is checked; percent is printed, but its value is not compared.
        EXPECT_EQ(r.out.substr(0, 2), "-1") << r.out;
    }
}
