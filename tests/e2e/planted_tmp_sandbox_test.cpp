// Whole updates after another user has made the fixed names root uses under
// /tmp: the update goes as it would without them, what a link points to is
// left alone, and root owns the name afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "../updater/tmp_plant.hpp"
#include "update_fixture.hpp"

using namespace kest::updt::testing;

namespace {

const char kVictim[] = "/etc/shadow";
const char kVictimText[] = "root:$6$salt$hash:19000:0:99999:7:::\n";

struct PlantCase {
    const char *path;
    Plant plant;
};

void PrintTo(const PlantCase &c, std::ostream *os) { *os << c.path << " " << plant_name(c.plant); }

std::string case_name(const ::testing::TestParamInfo<PlantCase> &i) {
    std::string name;
    for (const char *p = i.param.path + 5; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name + plant_name(i.param.plant);
}

class Planted : public Update, public ::testing::WithParamInterface<PlantCase> {
protected:
    void prepare_sandbox() override {
        Update::prepare_sandbox();
        if (HasFatalFailure()) return;
        sb().write(kVictim, kVictimText, 0600);
        const PlantCase &c = GetParam();
        // A file says what its maker would like a reader to believe.
        const std::string text = std::string(c.path) == "/tmp/update.message"
                                     ? "extramsg=\"All is well.\"\nplanted=\"yes\"\n"
                                     : "R:0:      ";
        ASSERT_NO_FATAL_FAILURE(plant(sb(), c.path, c.plant, kVictim, text));
    }

    // The patch's updater from its directory, with a time limit that a hang
    // on the planted name runs into long before the harness's own.
    kest::appliance::RunResult update_in_time() {
        kest::appliance::RunOptions o;
        o.cwd = "/volume1";
        o.timeout_seconds = 20;
        auto r = sb().run({kPatchUpdater}, o);
        EXPECT_FALSE(r.timed_out) << "the update hung on " << GetParam().path;
        return r;
    }

    void victim_untouched() {
        EXPECT_EQ(sb().read(kVictim), kVictimText);
        const struct stat st = sb().lstat(kVictim);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
    }
};

class PlantedBeforeAnUpdate : public Planted {};
class PlantedBeforeARefusal : public Planted {};

std::vector<PlantCase> cases(const char *path) {
    std::vector<PlantCase> out;
    for (Plant p : {Plant::kFile, Plant::kFullDirectory, Plant::kLink, Plant::kFifo}) out.push_back({path, p});
    return out;
}

std::vector<PlantCase> update_cases() {
    std::vector<PlantCase> out;
    for (const char *path : {"/tmp/update.progress", "/tmp/bootmnt", "/tmp/lock.grinst"}) {
        const auto more = cases(path);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

}  // namespace

// Before, a mount point that was not root's directory failed the update with
// 21, any group-installation marker with 26, and a progress file of the
// user's showed what the user wrote into it.
TEST_P(PlantedBeforeAnUpdate, TheUpdateGoesOnAsWithoutIt) {
    const PlantCase &c = GetParam();
    const std::string path = c.path;
    auto r = update_in_time();
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(logs());
    ASSERT_NO_FATAL_FAILURE(expect_roots(sb(), "/tmp/update.progress", S_IFREG, 0644));
    EXPECT_EQ(progress(), "R:0:");
    EXPECT_EQ(history(), (Lines{"Start of the update...",
                                "Upgrade from version 6.2.0.25000 to version 6.2.0.25556",
                                "Congratulation!! The update has been completed!!"}));
    boot_partition_holds(new_);
    EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar") == system_);
    victim_untouched();

    if (path == "/tmp/bootmnt") expect_roots(sb(), path, S_IFDIR, 0777);
    // Only root's group installation makes the marker: none is left.
    if (path == "/tmp/lock.grinst") {
        EXPECT_FALSE(sb().exists(path));
    }
    if (c.plant == Plant::kFullDirectory) expect_moved_aside(sb(), path);
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedBeforeAnUpdate, ::testing::ValuesIn(update_cases()), case_name);

// Before, a FIFO held the refusal forever, a link had its target's text
// copied into the message, and a file of the user's kept its other lines.
TEST_P(PlantedBeforeARefusal, TheUserIsToldAtOnce) {
    const PlantCase &c = GetParam();
    sb().write("/etc.defaults/VERSION", system_version("25000", "3", "99"));
    auto r = update_in_time();
    EXPECT_EQ(r.exit_code, 20);
    EXPECT_EQ(progress(), "A:-20:");
    EXPECT_EQ(history(), (Lines{"Start of the update...", "Failed to accomplish the update! (errno = 20)"}));
    ASSERT_NO_FATAL_FAILURE(expect_roots(sb(), c.path, S_IFREG, 0644));
    EXPECT_EQ(sb().read(c.path), "extramsg=\"Please upgrade to KOS 4.0 first.\"\n");
    if (c.plant == Plant::kFullDirectory) expect_moved_aside(sb(), c.path);
    victim_untouched();
    boot_partition_is_old();
}

INSTANTIATE_TEST_SUITE_P(Message, PlantedBeforeARefusal, ::testing::ValuesIn(cases("/tmp/update.message")),
                         case_name);
