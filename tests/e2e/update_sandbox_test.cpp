// Whole updates: the built updater run from its patch directory on an
// appliance with loop-backed boot and system partitions, a data volume of
// exact size and the appliance's tools, asserting on exit status, progress,
// history, boot-partition contents and the data volume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kestcore.h"
#include "update_fixture.hpp"

using kest::appliance::StandIn;
using namespace kest::updt::testing;

TEST_F(Update, APatchIsInstalledFromItsDirectory) {
    auto r = update();
    ASSERT_EQ(r.exit_code, 0) << ::testing::PrintToString(logs());
    EXPECT_EQ(progress(), "R:0:");
    EXPECT_EQ(history(), (Lines{"Start of the update...",
                                "Upgrade from version 6.2.0.25000 to version 6.2.0.25556",
                                "Congratulation!! The update has been completed!!"}));

    // The boot partition: the patch's files, vender untouched, and a list of
    // what was replaced, in table order, without totals.
    boot_partition_holds(new_);
    EXPECT_EQ(sb().image_read(kBoot, "/vender"), old_[2].content);
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), lines(new_));

    // The data volume: the unpacked system for the next start, the packages
    // and index beside it, no backup left.
    EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar") == system_);
    EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar.gz"));
    EXPECT_EQ(sb().read("/volume1/KestUpgradePackages/photo.spk"), "package\n");
    EXPECT_EQ(sb().read("/volume1/KestUpgradeIndexdb.tgz"), "index\n");
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));

    // The boot images kept for system migration, and the migrations of "all".
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest", "updater", "VERSION"})
        EXPECT_TRUE(sb().image_read("/dev/md0", std::string("/.kest/patch/") + name) == file(name).content) << name;
    EXPECT_FALSE(sb().exists("/usr/kest/etc/manutil.conf"));
    auto lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "main:N Congratulation!! The update has been completed!!"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "config_upgrade_with_tables:N Original version number before upgrade: 25000, event: all"),
              lines.end());
}

// The appliance keeps its run-time files in /var/run and may have no /run:
// root's locks are made there, so the update goes as anywhere else, and so
// does a named lock.
TEST_F(Update, AnApplianceWithoutRunUpdates) {
    sb().run({"/bin/rm", "-rf", "/run"});
    ASSERT_FALSE(sb().exists("/run"));
    auto r = update();
    ASSERT_EQ(r.exit_code, 0) << ::testing::PrintToString(logs());
    EXPECT_EQ(progress(), "R:0:");
    const struct stat st = sb().lstat("/var/run/kestlock");
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(sb().exists("/run"));

    // A first lock claims /tmp/lock under a root lock.
    sb().run({"/bin/rm", "-rf", "/var/run/kestlock", "/tmp/lock"});
    auto c = sb().call([] {
        if (KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX, 5) != 0) return 1;
        return KLIBCFileUnlock(KLIB_LOCK_SMB) == 0 ? 0 : 2;
    });
    ASSERT_TRUE(c.exited) << c.err;
    EXPECT_EQ(c.value, 0);
    EXPECT_EQ(sb().lstat("/var/run/kestlock").st_mode & 07777, 0700u);
}

TEST_F(Update, AnOlderPatchIsRefusedBeforeAnythingIsWritten) {
    older_patch();
    auto r = update();
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_EQ(progress(), "A:-10:");
    EXPECT_EQ(history(), (Lines{"Start of the update...", "Failed to accomplish the update! (errno = 10)"}));
    boot_partition_is_old();
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
    EXPECT_TRUE(sb().exists(std::string(kPatch) + "/hda1.tgz"));
    EXPECT_TRUE(sb().exists("/usr/kest/etc/manutil.conf"));
    auto lines = logs();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "main:N Failed to accomplish the update! (errno = 10)");
}

TEST_F(Update, AFailedVerificationRollsTheBootPartitionBack) {
    // The patch's list has a wrong CRC for zImage.
    std::string list = lines(new_);
    list.replace(0, list.find(' '), "12345");
    write_patch_list(list);
    auto r = update();
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_EQ(progress(), "P:-21:");
    // The old files are back and the one that was new is gone.
    boot_partition_holds(old_);
    EXPECT_FALSE(sb().image_exists(kBoot, "/updater"));
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
    EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar"));
    EXPECT_TRUE(sb().exists("/usr/kest/etc/manutil.conf"));
    EXPECT_EQ(history().back(), "Failed to accomplish the update! (errno = 21)");
}

TEST_F(Update, AFailedArchiveStepRollsBackAndSkipsTheMigrations) {
    StandIn xz;
    xz.exit_code = 1;
    sb().standin("/usr/bin/xz", xz);
    auto r = update();
    EXPECT_EQ(r.exit_code, 26);
    EXPECT_EQ(progress(), "C:-26:");
    boot_partition_holds(old_);
    EXPECT_FALSE(sb().image_exists(kBoot, "/updater"));
    EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar"));
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
    EXPECT_TRUE(sb().exists("/usr/kest/etc/manutil.conf"));
    const Lines h = history();
    EXPECT_EQ(std::count(h.begin(), h.end(), "Congratulation!! The update has been completed!!"), 0);
    EXPECT_EQ(h.back(), "Failed to accomplish the update! (errno = 26)");
}

TEST_F(Update, AGroupUpdateBacksNothingUpAndNeverRollsBack) {
    StandIn xz;
    xz.exit_code = 1;  // never asked for: no archive step in a group update
    sb().standin("/usr/bin/xz", xz);
    older_patch();  // no analysis either
    sb().mkdir("/volume1/kestb@ckup");
    sb().write("/volume1/kestb@ckup/zImage", "left from before\n");
    auto r = update({"-g"});
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(logs());
    EXPECT_EQ(progress(), "R:0:");
    boot_partition_holds(new_);
    EXPECT_TRUE(sb().calls("/usr/bin/xz").empty());
    EXPECT_TRUE(sb().exists(std::string(kPatch) + "/hda1.tgz"));
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
}

TEST_F(Update, BootFilesOnlyInstallsWithoutListOrArchive) {
    older_patch();  // not analysed
    auto r = update({"-r", "/volume1"});
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(logs());
    boot_partition_holds(new_);
    // The old list stays; nothing moved; the migrations ran.
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), lines(old_));
    EXPECT_TRUE(sb().exists(std::string(kPatch) + "/hda1.tgz"));
    EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar"));
    EXPECT_FALSE(sb().exists("/usr/kest/etc/manutil.conf"));
}

TEST_F(Update, TheUpdaterDirectoryComesFromTheProgramPath) {
    // Started without a directory in its path: upd@te on the volume.
    auto r = sb().run({"/bin/bash", "-c", "cd / && exec -a updater /volume1/upd@te/updater"});
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(logs());
    boot_partition_holds(new_);

    // A directory that is not there: error 3 at the start.
    sb().image_write(kBoot, "/zImage", old_[0].content);
    r = sb().run({"/bin/bash", "-c", "cd / && exec -a /nowhere/updater /volume1/upd@te/updater"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(progress(), "A:-3:");
    EXPECT_EQ(sb().image_read(kBoot, "/zImage"), old_[0].content);
    auto lines = logs();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "main:N fail to chdir, errno = 2, No such file or directory");
}

TEST_F(Update, AFailedInstallRestoresButKeepsTheBackup) {
    // The patch's list has no line for rd.gz: its install fails.
    std::string list;
    for (const File &f : new_)
        if (f.name != "rd.gz") list += file_line(f.name, f.content, 3);
    write_patch_list(list);
    auto r = update();
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_EQ(progress(), "P:-16:");
    boot_partition_holds(old_);
    // No rollback, no clean-up: the backup stays for the next attempt.
    EXPECT_EQ(sb().read("/volume1/kestb@ckup/zImage"), old_[0].content);
    auto lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "main:N failed to install images"), lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "bios_rollback:N Recover the RCpower setting"), 0);
}

TEST_F(Update, ABiosThatCannotBeStagedRollsBack) {
    // Second-revision hardware, and the patch lacks its BIOS image.
    sb().kernel_file("kest_hw_revision", "r2");
    sb().write(std::string(kPatch) + "/bios.ROM", "first revision\n");
    auto r = update();
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_EQ(progress(), "P:-21:");
    boot_partition_holds(old_);
    EXPECT_FALSE(sb().image_exists(kBoot, "/bios.ROM"));
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
    EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar"));
    auto lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "main:N fail to upgrade BIOS"), lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "bios_rollback:N Recover the RCpower setting"), 1);
}

namespace {

// A patch the analysis turns down, and what the user and the history see.
struct Refusal {
    const char *name;
    std::string running_unique = "kest_x86_q4";
    std::string running_version = system_version("25000");
    std::string patch = patch_version("25556");
    std::uint64_t free_kb = 0;  // left free on the data volume; 0: as it is
    int exit = 0;
    bool version_accepted = false;  // the history's "Upgrade from" line
    std::string extramsg = {};      // "" when no message is written
    std::string log = {};           // the analysis's own line
};

const Refusal kRefusals[] = {
    {.name = "OtherModel",
     .running_unique = "kest_x86_q9",
     .exit = 12,
     .version_accepted = true,
     .log = "check_package_size:N Org Unique = [kest_x86_q9], New Unique=[kest_x86_q4]"},
    {.name = "SameBuild",
     .patch = patch_version("25000"),
     .exit = 10,
     .log = "version_check:N orgBuildNumber = 25000, newBuildNumber=25000"},
    {.name = "SystemOlderThan22",
     .running_version = system_version("25000", "2", "0"),
     .exit = 20,
     .extramsg = "Please upgrade to KOS 2.2 first.",
     .log = "version_check:N orgKOSVersion=200"},
    {.name = "SystemOlderThan40",
     .running_version = system_version("25000", "3", "99"),
     .exit = 20,
     .extramsg = "Please upgrade to KOS 4.0 first.",
     .log = "version_check:N orgKOSVersion=399"},
    // Twice the packages' size free is not enough; the size asked for is
    // whole MB (2200 KB: 3, not 3.15).
    {.name = "DataVolumeFull",
     .patch = patch_version("25556", {.package = 1100}),
     .free_kb = 2200,
     .exit = 16,
     .version_accepted = true,
     .extramsg = "Insufficient capacity for update. Please make sure the volume has at least 3.00 MB available.",
     .log = "check_package_size:N [CheckPackageSize] Find [1] internal volume, external volume count= [0]"},
    // A negative size would pass for room on any volume.
    {.name = "NegativePackageSize",
     .patch = patch_version("25556", {.package = -1}),
     .exit = 7,
     .version_accepted = true,
     .log = "check_package_size:N bad parameters"},
    // The system partition (/dev/md0) holds 65536 KB: one more than fits.
    {.name = "SystemPartitionFull",
     .patch = patch_version("25556", {.extract = 65536 - 10240 + 1}),
     .exit = 16,
     .extramsg = "System volume is insufficient to extract upgrade patch, please backup all files and restore to "
                 "factory default.",
     .log = "sys_partition_space_check:N System Partition is not sufficient. (65536 < 65537)"},
    // Sizes whose sum or double overflows are sizes that do not fit.
    {.name = "ExtractSizeOverflows",
     .patch = patch_version("25556", {.extract = INT64_MAX}),
     .exit = 16,
     .extramsg = "System volume is insufficient to extract upgrade patch, please backup all files and restore to "
                 "factory default.",
     .log = "sys_partition_space_check:N System Partition is not sufficient. (65536 < 9223372036854775807)"},
    {.name = "PackageSizeDoubleOverflows",
     .patch = patch_version("25556", {.package = INT64_C(4611686018427387904)}),
     .exit = 16,
     .version_accepted = true,
     .extramsg = "Insufficient capacity for update. Please make sure the volume has at least 9007199254740992.00 MB "
                 "available.",
     .log = "check_package_size:N [CheckPackageSize] Find [1] internal volume, external volume count= [0]"},
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class Refused : public Update, public ::testing::WithParamInterface<Refusal> {};

}  // namespace

TEST_P(Refused, NothingIsWrittenAndTheUserIsTold) {
    const Refusal &c = GetParam();
    sb().write("/etc.defaults/kestinfo.conf", "unique=\"" + c.running_unique + "\"\n");
    sb().write("/etc.defaults/VERSION", c.running_version);
    set_patch_version(c.patch);
    if (c.free_kb) {
        ASSERT_NO_FATAL_FAILURE(leave_free_kb(c.free_kb));
    }

    auto r = update();
    EXPECT_EQ(r.exit_code, c.exit);
    EXPECT_EQ(progress(), "A:-" + std::to_string(c.exit) + ":");
    const std::string failed = "Failed to accomplish the update! (errno = " + std::to_string(c.exit) + ")";
    Lines h{"Start of the update..."};
    if (c.version_accepted) h.push_back("Upgrade from version 6.2.0.25000 to version 6.2.0.25556");
    h.push_back(failed);
    EXPECT_EQ(history(), h);
    if (c.extramsg.empty())
        EXPECT_FALSE(sb().exists("/tmp/update.message"));
    else
        EXPECT_EQ(sb().read("/tmp/update.message"), "extramsg=\"" + c.extramsg + "\"\n");
    auto lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end()) << ::testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "main:N " + failed);

    // Nothing of the patch went anywhere and no migration ran.
    boot_partition_is_old();
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
    EXPECT_TRUE(sb().exists(std::string(kPatch) + "/hda1.tgz"));
    EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar"));
    EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar.gz"));
    EXPECT_TRUE(sb().exists("/usr/kest/etc/manutil.conf"));
}

INSTANTIATE_TEST_SUITE_P(Analysis, Refused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

namespace {

// Where the system archive ends up, by flag and by room on the data volume.
struct Placement {
    const char *name;
    std::vector<std::string> args;
    std::int64_t room_kb;  // free space beyond what extraction needs (negative: short of it)
    bool extracted;
};

// Sizes with every term of the need above the margins used below.
constexpr Sizes kPlaced{.extract = 1024, .package = 1024, .indexdb = 1024};
constexpr std::int64_t kExtractNeedKB = 1024 + 1024 + 1024 + 10240;

// The boot-file backup (36 KB) is made on the volume before the choice;
// the margins leave room for it and are smaller than any term of the need.
const Placement kPlacements[] = {
    {"RoomToUnpack", {}, 128, true},
    {"TooLittleRoomMoves", {}, -128, false},
    {"DecompressFlagUnpacksAnyway", {"-x"}, -128, true},
};

void PrintTo(const Placement &c, std::ostream *os) { *os << c.name; }

class Placed : public Update, public ::testing::WithParamInterface<Placement> {};

}  // namespace

TEST_P(Placed, TheArchiveIsMovedOrUnpacked) {
    const Placement &c = GetParam();
    set_patch_version(patch_version("25556", kPlaced));
    ASSERT_NO_FATAL_FAILURE(leave_free_kb(static_cast<std::uint64_t>(kExtractNeedKB + c.room_kb)));
    const std::string archive = file("hda1.tgz").content;

    auto r = update(c.args);
    ASSERT_EQ(r.exit_code, 0) << ::testing::PrintToString(logs());
    EXPECT_EQ(progress(), "R:0:");
    auto lines = logs();
    if (c.extracted) {
        EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar") == system_);
        EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar.gz"));
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "patch_move_or_extract:N Decompress hda1.tgz to KestUpgrade.tar"),
                  lines.end());
    } else {
        EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar.gz") == archive);
        EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar"));
        EXPECT_FALSE(sb().exists(std::string(kPatch) + "/hda1.tgz"));
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "patch_move_or_extract:N Move hda1.tgz to KestUpgrade.tar.gz"),
                  lines.end());
        const std::string require =
            "patch_move_or_extract:N Require " + std::to_string(kExtractNeedKB) + " KB > free space ";
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [&](const std::string &l) { return l.rfind(require, 0) == 0; }),
                  lines.end())
            << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(sb().read("/volume1/KestUpgradePackages/photo.spk"), "package\n");
    EXPECT_EQ(sb().read("/volume1/KestUpgradeIndexdb.tgz"), "index\n");
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
    boot_partition_holds(new_);
}

INSTANTIATE_TEST_SUITE_P(Archive, Placed, ::testing::ValuesIn(kPlacements),
                         [](const ::testing::TestParamInfo<Placement> &i) { return std::string(i.param.name); });

namespace {

// Where the first of two updates is held while the second starts.
struct Overlap {
    const char *name;
    std::string tool, when;  // the call of the first that waits for the second
};

const Overlap kOverlaps[] = {
    // Its boot partition mounted, its install half done.
    {"Installing", "/usr/bin/cp", "[ \"$2\" = rd.gz ]"},
    // The boot partition done and released, the archive in place: a second
    // update's backup and install would now run into this one's clean-up.
    // Held in a step that writes no progress meanwhile (the unpacking
    // reports once a second), so the line read is the second's.
    {"MovingThePackages", "/usr/bin/mv", "[ \"${3##*/}\" = KestUpgradePackages ]"},
};

void PrintTo(const Overlap &c, std::ostream *os) { *os << c.name; }

class TwoUpdates : public Update, public ::testing::WithParamInterface<Overlap> {};

}  // namespace

TEST_P(TwoUpdates, TheSecondGivesUpAtOnceAndTheFirstFinishes) {
    const Overlap &c = GetParam();
    standin_acting(c.tool, c.when,
                   "touch /tmp/first.held; n=0; "
                   "while [ ! -e /tmp/second.done ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done");
    kest::appliance::RunOptions o;
    o.cwd = "/volume1";
    auto r = sb().run({"/bin/sh", "-c",
                       "\"$0\" & first=$!; n=0; "
                       "while [ ! -e /tmp/first.held ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done; "
                       "\"$0\"; echo \"second=$?\"; echo \"progress=$(cat /tmp/update.progress)\"; "
                       "touch /tmp/second.done; wait $first; echo \"first=$?\"",
                       kPatchUpdater},
                      o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "second=27\nprogress=A:-27:      \nfirst=0\n");

    // The second wrote its start and its failure into the first's history.
    EXPECT_EQ(history(), (Lines{"Start of the update...", "Upgrade from version 6.2.0.25000 to version 6.2.0.25556",
                                "Start of the update...", "Failed to accomplish the update! (errno = 27)",
                                "Congratulation!! The update has been completed!!"}));
    const auto lines = logs();
    const auto busy = std::find(lines.begin(), lines.end(),
                                "update_lock:N another update is in progress (/tmp/lock/lock_update is held)");
    ASSERT_NE(busy, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(busy + 1, lines.end());
    EXPECT_EQ(busy[1], "main:N Failed to accomplish the update! (errno = 27)");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "main:N The KestBoot partitions exist."), 1);

    // The first's update, whole.
    EXPECT_EQ(progress(), "R:0:");
    boot_partition_is(new_partition());
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
    EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar") == system_);
}

INSTANTIATE_TEST_SUITE_P(Lock, TwoUpdates, ::testing::ValuesIn(kOverlaps),
                         [](const ::testing::TestParamInfo<Overlap> &i) { return std::string(i.param.name); });

TEST_F(Update, AnUpdateLockThatIsNotRootsOwnIsRefused) {
    struct Case {
        const char *what;
        std::function<void()> plant;
        std::string log;
    };
    const Case cases[] = {
        {"a link",
         [&] { sb().symlink("/etc/victim", "/tmp/lock/lock_update"); },
         "update_lock:N fail to lock /tmp/lock/lock_update: Too many levels of symbolic links"},
        {"another user's file",
         [&] { sb().write("/tmp/lock/lock_update", "", 0600, 1, 1); },
         "update_lock:N fail to lock /tmp/lock/lock_update: not a file of root's own"},
    };
    sb().write("/etc/victim", "keep me\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sb().run({"/bin/rm", "-rf", "/tmp/lock", "/var/log/kestupdate.log"});
        c.plant();
        auto r = update();
        EXPECT_EQ(r.exit_code, 27);
        EXPECT_EQ(progress(), "A:-27:");
        EXPECT_EQ(history(), (Lines{"Start of the update...", "Failed to accomplish the update! (errno = 27)"}));
        Lines want{"main:N Start of the updater..."};
        want.push_back(c.log);
        want.push_back("main:N Failed to accomplish the update! (errno = 27)");
        EXPECT_EQ(logs(), want);
        EXPECT_EQ(sb().read("/etc/victim"), "keep me\n");
    }
    boot_partition_is(old_partition());
    EXPECT_TRUE(sb().exists(std::string(kPatch) + "/hda1.tgz"));

    // A lock directory another user made first (writable by all) stops
    // nothing: it is moved aside, and the updater makes its own, root's,
    // for root alone, free again once it is done.
    sb().run({"/bin/rm", "-rf", "/tmp/lock"});
    sb().mkdir("/tmp/lock", 0777, 1, 1);
    auto r = update();
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(logs());
    const Lines after = logs();
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const std::string &l) {
        return l.rfind("shared_file:N /tmp/lock is not a directory of root's that only root may write: moved to /tmp/lock.", 0) == 0;
    })) << ::testing::PrintToString(after);
    const struct stat st = sb().lstat("/tmp/lock/lock_update");
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(sb().lstat("/tmp/lock").st_mode & 07777, 0755u);
}

TEST_F(Update, AKilledUpdateLeavesTheLockAndItsBackupToTheNext) {
    // Killed while moving the archive: the boot partition is new and
    // released, the backup complete.
    kill_updater_on("/usr/bin/xz", "true");
    auto r = update_with_pid();
    EXPECT_EQ(r.signal, SIGKILL) << r.err;
    EXPECT_EQ(progress(), "C:0:");
    boot_partition_is(new_partition());

    // The next run in the same boot takes the lock; its verification fails
    // and the kept backup brings back the partition from before the first.
    sb().remove("/usr/bin/xz");
    sb().write("/usr/bin/xz", kest::testing::read_file("/usr/bin/xz"), 0755);
    logs();
    failing_patch();
    r = update();
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_EQ(progress(), "P:-21:");
    boot_partition_is(old_partition());
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
    const auto lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "boot_image_backup:N keep the backup of an unfinished update in /volume1/kestb@ckup"),
              lines.end())
        << ::testing::PrintToString(lines);
}

TEST_F(Update, ARollbackThatCannotRestoreEveryFileKeepsTheBackup) {
    kill_updater_on("/usr/bin/xz", "true");
    ASSERT_EQ(update_with_pid().signal, SIGKILL);
    sb().remove("/usr/bin/xz");
    sb().write("/usr/bin/xz", kest::testing::read_file("/usr/bin/xz"), 0755);
    // The kept backup has lost its copy of zImage.
    sb().remove("/volume1/kestb@ckup/zImage");
    logs();
    failing_patch();
    auto r = update();
    EXPECT_EQ(r.exit_code, 21);
    const auto lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "main:N fail to rollback flash (restore)"), lines.end())
        << ::testing::PrintToString(lines);
    // The rest is back, and the backup stays for the next attempt.
    Files want = old_partition();
    want["zImage"] = new_[0].content;
    boot_partition_is(want);
    EXPECT_TRUE(sb().exists("/volume1/kestb@ckup/.complete"));
    EXPECT_TRUE(sb().read("/volume1/kestb@ckup/rd.gz") == old_[1].content);
}

namespace {

// Where the first update dies, and what it leaves.
struct Interruption {
    const char *name;
    std::string tool, when;  // the call that kills it
    std::string progress;    // its last progress line
    bool complete_backup;    // its backup was finished (and the next run keeps it)
};

const Interruption kInterruptions[] = {
    // Before any boot file is replaced: the half-made backup is made again.
    {"BackingUp", "/usr/bin/cp", "[ \"$2\" = /tmp/bootmnt/rd.gz ]", "P:30:", false},
    // zImage replaced, rd.gz not yet.
    {"Installing", "/usr/bin/cp", "[ \"$2\" = rd.gz ]", "P:40:", true},
    {"Verifying", "/usr/bin/cksum", "true", "P:60:", true},
    {"MovingTheArchive", "/usr/bin/xz", "true", "C:0:", true},
    {"KeepingImagesForMigration", "/usr/bin/cp", "[ \"$3\" = /tmpRoot/.kest/patch ]", "C:70:", true},
};

void PrintTo(const Interruption &c, std::ostream *os) { *os << c.name; }

// The next run after the reboot: a patch whose verification fails, or a
// good one.
using Rerun = std::tuple<Interruption, bool>;

class Interrupted : public Update, public ::testing::WithParamInterface<Rerun> {
protected:
    kest::appliance::DiskImage system_disk_{64u << 20}, boot_disk_{64u << 20}, factory_disk_{4u << 20},
        volume_disk_{128u << 20};

    void make_disks() override {
        sb().ext2("/dev/md0", system_disk_);
        sb().ext2(kBoot, boot_disk_);
        sb().ext2("/dev/kestboot1", factory_disk_);
        sb().ext2("/dev/md2", volume_disk_);
        sb().mount_image("/dev/md2", "/volume1");
    }
};

}  // namespace

TEST_P(Interrupted, TheNextUpdateAfterARebootRestoresOrFinishes) {
    const auto &[c, fails] = GetParam();
    kill_updater_on(c.tool, c.when);
    auto r = update_with_pid();
    ASSERT_EQ(r.signal, SIGKILL) << r.err << ::testing::PrintToString(logs());
    EXPECT_EQ(progress(), c.progress);

    // Power cycle: the same disks, nothing else.
    reboot();
    logs();
    ASSERT_NO_FATAL_FAILURE(make_disks());
    boot();
    if (c.name == std::string("Installing")) {
        // The half-replaced partition the old update would have backed up.
        EXPECT_TRUE(sb().image_read(kBoot, "/zImage") == new_[0].content);
        EXPECT_TRUE(sb().image_read(kBoot, "/rd.gz") == old_[1].content);
    }
    EXPECT_EQ(sb().exists("/volume1/kestb@ckup/.complete"), c.complete_backup);
    write_patch();
    if (fails) failing_patch();

    r = update();
    const auto lines = logs();
    const bool kept = std::find(lines.begin(), lines.end(),
                                "boot_image_backup:N keep the backup of an unfinished update in /volume1/kestb@ckup") !=
                      lines.end();
    EXPECT_EQ(kept, c.complete_backup) << ::testing::PrintToString(lines);
    if (fails) {
        EXPECT_EQ(r.exit_code, 21);
        EXPECT_EQ(progress(), "P:-21:");
        boot_partition_is(old_partition());
    } else {
        EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(progress(), "R:0:");
        boot_partition_is(new_partition());
        EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar") == system_);
    }
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
}

INSTANTIATE_TEST_SUITE_P(Reboot, Interrupted, ::testing::Combine(::testing::ValuesIn(kInterruptions), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Rerun> &i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "ThenFails" : "ThenSucceeds");
                         });
