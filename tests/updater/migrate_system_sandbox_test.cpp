// The boot-time checks of kestinfo.conf against what the model supports.
#include <gtest/gtest.h>

#include <string>

#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

// Takes the shared migration fixture unchanged, so every test here uses its sandbox, run() and
// logs() as they are.
class SystemMigration : public MigrateTest {};

// The live settings file the migrations edit, and the model's defaults file, which decides whether
// the model supports a setting (see the deep-sleep test).
const char kInfo[] = "/etc/kestinfo.conf";
const char kDefaults[] = "/etc.defaults/kestinfo.conf";

}  // namespace

// Each case writes configured=yes with a second key. With no marker the value becomes no and one
// success line is logged. Either marker leaves both the file and the log untouched. The hostname
// key shows that only the one value changes.
TEST_F(SystemMigration, ConfiguredIsSetToNoUnlessAnInstallationJustFinished) {
    struct Case {
        const char *marker;
        bool changed;
    };
    for (Case c : {Case{nullptr, true}, Case{"/.WEBINST_OK", false}, Case{"/.GRINST_OK", false}}) {
        SCOPED_TRACE(c.marker ? c.marker : "no marker");
        sb().write(kInfo, "configured=\"yes\"\nhostname=\"nas\"\n");
        if (c.marker) sb().write(c.marker, "");
        EXPECT_EQ(run(MigrateSetConfigureToNo), 0);
        EXPECT_EQ(sb().read(kInfo), c.changed ? "configured=\"no\"\nhostname=\"nas\"\n"
                                              : "configured=\"yes\"\nhostname=\"nas\"\n");
        EXPECT_EQ(logs(), c.changed ? Lines{"updater_lib:N [MigrateSetConfigureToNo] Success to set 'configured' "
                                            "of /etc/kestinfo.conf to no"}
                                    : Lines{});
        // Removing the marker keeps it out of the next case, which rewrites the settings but not
        // the markers.
        if (c.marker) sb().remove(c.marker);
    }
}

TEST_F(SystemMigration, AMarkerThatIsNotAFileDoesNotCount) {
    // A directory at the marker's path does not stop the change, so the marker only counts when it
    // is a file.
    sb().mkdir("/.GRINST_OK");
    sb().write(kInfo, "configured=\"yes\"\n");
    EXPECT_EQ(run(MigrateSetConfigureToNo), 0);
    EXPECT_EQ(sb().read(kInfo), "configured=\"no\"\n");
}

TEST_F(SystemMigration, ConfiguredThatCannotBeWrittenFails) {
    // A directory at the settings path makes the write fail. The migration returns -1, and its
    // last log line names the file.
    sb().mkdir(kInfo);
    EXPECT_EQ(run(MigrateSetConfigureToNo), -1);
    auto lines = logs();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "updater_lib:N [MigrateSetConfigureToNo] Failed to set 'configured' of "
                            "/etc/kestinfo.conf to no");
}

TEST_F(SystemMigration, SataDeepSleepGoesOnModelsWithoutIt) {
    const std::string settings = "sata_deep_sleep_en=\"yes\"\nhostname=\"nas\"\nsatadeepsleeptimer=\"20\"\n";
    struct Case {
        const char *defaults;
        bool removed;
    };
    // Defaults without the key (here only unique) mean the model lacks deep sleep, so both keys
    // go. Defaults that name the key, with any value, keep the settings unchanged. So does having
    // no defaults file.
    for (Case c : {Case{"unique=\"kest_x86\"\n", true}, Case{"sata_deep_sleep_en=\"yes\"\n", false},
                   Case{"sata_deep_sleep_en=\"no\"\n", false}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.defaults ? c.defaults : "no defaults");
        if (c.defaults)
            sb().write(kDefaults, c.defaults);
        else
            sb().remove(kDefaults);
        sb().write(kInfo, settings);
        // The second pass runs on the first pass's output and must leave it as it is, whether the
        // keys were removed or not.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(run(MigrateRemoveSataDeepSleep), 0);
            EXPECT_EQ(sb().read(kInfo), c.removed ? "hostname=\"nas\"\n" : settings);
        }
        EXPECT_EQ(logs(), Lines{});
    }
}

TEST_F(SystemMigration, SataDeepSleepOfSettingsThatCannotBeReadIsLogged) {
    // Only the defaults are written here. Each of the two key removals logs its own failure, and
    // the migration still returns 0.
    sb().write(kDefaults, "unique=\"kest_x86\"\n");
    EXPECT_EQ(run(MigrateRemoveSataDeepSleep), 0);
    EXPECT_EQ(logs(), (Lines{"updater_lib:N Failed to KLIBCFiIleRemoveKey: sata_deep_sleep_en",
                             "updater_lib:N Failed to KLIBCFileRemoveKey: satadeepsleeptimer"}));
}
