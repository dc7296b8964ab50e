// The updater's command line: options, mode precedence and exit statuses,
// run as the built program inside the sandbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_fixture.hpp"

using kest::appliance::StandIn;
using namespace kest::updt::testing;

namespace {

// The usage text as the program prints it, compared byte for byte, so a change to the program's
// usage, including the trailing blank on the -p line, must be made here too.
const std::vector<std::string> kUsage = {
    "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]",
    " -g: for group update",
    " -c: Do configuration upgrade",
    " -p: version file path for '-c' option ",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
};

// Ends every line, the last included, with a line feed, so the result can match the tail of stdout
// or stderr exactly.
std::string usage_text() {
    std::string s;
    for (const auto &l : kUsage) s += l + "\n";
    return s;
}

// The size check comes first so that s.size() - tail.size() cannot wrap around when tail is longer
// than s.
bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Options : public ProgramTest {
protected:
    // A VERSION file whose build selects every row of both tables.
    void old_system() { sb().write("/etc.defaults/VERSION", "majorversion=\"2\"\nbuildnumber=\"2000\"\n"); }
};

}  // namespace

// -h wins wherever it stands, even after the invalid -z and alongside -c and -p, which would
// otherwise pick another mode.
TEST_F(Options, HelpPrintsTheUsageAndDoesNothingElse) {
    not_network_install();
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"},
                                          std::vector<std::string>{"-g", "-v", "/volume2", "-h", "-z", "-c", "all"},
                                          std::vector<std::string>{"-h", "-c", "all", "-p", "/etc.defaults/VERSION"}}) {
        // Labels each run by its first argument and its count, so the three runs read "-h 1", "-g
        // 7" and "-h 5".
        SCOPED_TRACE(args[0] + " " + std::to_string(args.size()));
        auto r = updater(args);
        EXPECT_EQ(r.exit_code, 0);
        // A banner line, then the usage.
        EXPECT_TRUE(ends_with(r.out, usage_text())) << r.out;
        // Output strictly longer than the usage shows the banner line was printed before it.
        EXPECT_NE(r.out, usage_text());
        EXPECT_EQ(r.err, "");
        // logs() returns only lines received since its last call, so each pass sees just its own
        // run.
        EXPECT_EQ(logs(), Lines{"main:N Start of the updater..."});
    }
    // Only the start of a run was recorded.
    EXPECT_EQ(sb().read("/tmp/update.progress"), "A:0:      ");
    // One history line per run: three passes give three lines.
    EXPECT_EQ(history(), (Lines{"Start of the update...", "Start of the update...", "Start of the update..."}));
}

// -v and -d without their argument count as bad options too, and so does -q after a valid -c and
// -p; the usage goes to stderr, not stdout.
TEST_F(Options, ABadOptionExits255BeforeAnyModeRuns) {
    not_network_install();
    old_system();
    // The before_space_assemble row turns configured from "yes" to "no", as the migration test
    // shows, so an unchanged file proves that event never ran.
    sb().write("/etc/kestinfo.conf", "configured=\"yes\"\n");
    for (std::vector<std::string> args : {std::vector<std::string>{"-z"}, std::vector<std::string>{"-v"},
                                          std::vector<std::string>{"-c", "before_space_assemble", "-p",
                                                                   "/etc.defaults/VERSION", "-q"},
                                          std::vector<std::string>{"-d"}}) {
        // The last argument tells the cases apart: "-z", "-v", "-q" and "-d".
        SCOPED_TRACE(args.back());
        auto r = updater(args);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_TRUE(ends_with(r.err, usage_text())) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(logs(), (Lines{"main:N Start of the updater...", "main:N updater: invalid option [?]"}));
    }
    // The migration before the bad option never ran.
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "configured=\"yes\"\n");
}

TEST_F(Options, MigrationModeRunsTheRowsOfItsEvent) {
    not_network_install();
    old_system();
    // The defaults say four LAN ports and no PCI wifi, while the running file says one port and a
    // wlan0 interface file exists, so both network rows have something to change.
    sb().write("/etc.defaults/kestinfo.conf", "maxlanport=\"4\"\nsupport_pci_wifi=\"no\"\n");
    sb().write("/etc/kestinfo.conf", "configured=\"yes\"\nmaxlanport=\"1\"\n");
    sb().write("/etc/sysconfig/network-scripts/ifcfg-wlan0", "DEVICE=wlan0\n");
    // The same text in both places, so a changed file would show that the smb.conf row ran.
    const std::string smb = "[global]\n\tmax protocol = SMB2\n";
    sb().write("/usr/kest/etc/smb.conf", smb);
    sb().write("/usr/kest/etc.defaults/smb.conf", smb);

    // Build 2000 comes before every row's build, so the event alone chooses which rows run.
    auto r = updater({"-c", "before_network_start", "-p", "/etc.defaults/VERSION"});
    EXPECT_EQ(r.exit_code, 0);
    // Only the two network rows ran: not the space-assemble row, not the
    // release rows, not the smb.conf row.
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "configured=\"yes\"\nmaxlanport=\"4\"\n");
    EXPECT_FALSE(sb().exists("/etc/sysconfig/network-scripts/ifcfg-wlan0"));
    EXPECT_EQ(sb().read("/usr/kest/etc/smb.conf"), smb);
    EXPECT_EQ(logs(), (Lines{"main:N Start of the updater...",
                             "config_upgrade_with_tables:N Original version number before upgrade: 2000, event: "
                             "before_network_start",
                             "updater_lib:N [MigrateCheckInfoMaxLanPort] Success !"}));

    // A second run on the same files: only configured changes, and the maxlanport the first run
    // set stays.
    r = updater({"-c", "before_space_assemble", "-p", "/etc.defaults/VERSION"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "configured=\"no\"\nmaxlanport=\"4\"\n");
}

// Three ways to fail: -c without -p, an event name in the wrong case, and a row whose work fails.
TEST_F(Options, AFailedMigrationRunExits255) {
    not_network_install();
    struct Case {
        std::vector<std::string> args;
        std::string log;
    };
    sb().write("/etc.defaults/VERSION", "buildnumber=\"2201\"\n");
    for (const Case &c :
         {Case{{"-c", "before_service_start"}, "config_upgrade_with_tables:N bad parameters"},
          Case{{"-c", "All", "-p", "/etc.defaults/VERSION"}, "config_upgrade_with_tables:N bad parameters: All"},
          Case{{"-p", "/etc.defaults/VERSION", "-c", "before_service_start"},
               // No start script in /usr/local/etc/rc.d: the row of build 2201 fails.
               "migration_entry_run:N update config for version: 2201"}}) {
        SCOPED_TRACE(c.args[1]);
        auto r = updater(c.args);
        EXPECT_EQ(r.exit_code, 255);
        auto lines = logs();
        // Searched for rather than compared, since the lines around the expected one vary from
        // case to case.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end()) << ::testing::PrintToString(lines);
    }
}

namespace {

class CheckMode : public ProgramTest {
protected:
    void prepare_sandbox() override {
        ProgramTest::prepare_sandbox();
        if (HasFatalFailure()) return;
        // No RAID: the system partition is /dev/sda1. mount and umount only
        // record; what the test puts under /tmpRoot is the installed system.
        StandIn tool;
        tool.out = "no\n";
        sb().standin("/bin/get_key_value", tool);
        sb().standin("/bin/umount");
    }
    void mount_answers(int code) {
        StandIn mount;
        mount.exit_code = code;
        sb().standin("/bin/mount", mount);
    }
    // The unique value matches the patch's, so only the build number decides the comparison.
    void installed(const std::string &build) {
        sb().write("/tmpRoot/etc.defaults/kestinfo.conf", "unique=\"kest_x86_q4\"\n");
        sb().write("/tmpRoot/etc.defaults/VERSION",
                   "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"" + build + "\"\n");
    }
    // The extract sizes are all one byte.
    void patch(const std::string &dir, const std::string &build) {
        sb().write(dir + "/VERSION", "unique=\"kest_x86_q4\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
                                     "buildphase=\"0\"\nbuildnumber=\"" + build + "\"\nextractsize=\"1\"\n"
                                     "packageextractsize=\"1\"\nindexdbextractsize=\"1\"\n",
                   0644);
    }
    // The argv of each recorded call to tool, in call order.
    std::vector<std::vector<std::string>> calls(const std::string &tool) {
        std::vector<std::vector<std::string>> out;
        for (const auto &c : sb().calls(tool)) out.push_back(c.argv);
        return out;
    }
};

}  // namespace

TEST_F(CheckMode, ComparesThePatchWithTheSystemOnTheDisks) {
    mount_answers(0);
    patch("/volume1/upd@te", "25556");
    struct Case {
        const char *installed;
        int exit;
    };
    // The patch is build 25556: an equal or older system gives 0, the newer 25557 gives 10, and no
    // VERSION on the disk gives 0; the no-system case comes last because it removes the file the
    // earlier cases wrote.
    for (Case c : {Case{"25556", 0}, Case{"25555", 0}, Case{"25557", 10}, Case{nullptr, 0}}) {
        SCOPED_TRACE(c.installed ? c.installed : "no system");
        if (c.installed)
            installed(c.installed);
        else
            sb().remove("/tmpRoot/etc.defaults/VERSION");
        auto r = updater({"-d", "/volume1/upd@te"});
        EXPECT_EQ(r.exit_code, c.exit);
    }
    const std::vector<std::string> mount = {"/bin/mount", "/dev/sda1", "/tmpRoot"};
    const std::vector<std::string> umount = {"/bin/umount", "-f", "/tmpRoot"};
    // Four runs, each mounting /dev/sda1 at /tmpRoot and forcing it off again.
    EXPECT_EQ(calls("/bin/mount"), (std::vector<std::vector<std::string>>(4, mount)));
    EXPECT_EQ(calls("/bin/umount"), (std::vector<std::vector<std::string>>(4, umount)));
}

TEST_F(CheckMode, ABrokenPatchOrAnUnmountableSystemFails) {
    mount_answers(0);
    installed("25556");
    sb().mkdir("/volume1/upd@te");
    auto r = updater({"-d", "/volume1/upd@te"});
    // The unmount of this run counts toward the two below.
    EXPECT_EQ(r.exit_code, 7);  // no VERSION in the patch

    mount_answers(32);
    patch("/volume1/upd@te", "25557");
    // Drops the first run's lines so the search sees only the second run.
    logs();
    r = updater({"-d", "/volume1/upd@te"});
    EXPECT_EQ(r.exit_code, 5);
    auto lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "main:N fail to mount root partition at /tmpRoot"), lines.end());
    // Unmounted in every case.
    EXPECT_EQ(calls("/bin/umount").size(), 2u);
}

TEST_F(CheckMode, OnlyInANetworkInstallationAndBeforeMigrationMode) {
    mount_answers(0);
    installed("25556");
    patch("/volume1/upd@te", "25557");
    // Build 2000 and configured "yes" would let the before_space_assemble row change the file if
    // -c were obeyed.
    sb().write("/etc.defaults/VERSION", "buildnumber=\"2000\"\n");
    sb().write("/etc/kestinfo.conf", "configured=\"yes\"\n");
    // -d wins over -c, wherever it stands.
    for (auto args : {std::vector<std::string>{"-c", "before_space_assemble", "-p", "/etc.defaults/VERSION", "-d",
                                               "/volume1/upd@te"},
                      std::vector<std::string>{"-d", "/volume1/upd@te", "-c", "before_space_assemble"}}) {
        auto r = updater(args);
        EXPECT_EQ(r.exit_code, 0);
    }
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "configured=\"yes\"\n");

    // With /initrd present the run counts as a normal installation, where -d is refused.
    not_network_install();
    logs();
    auto r = updater({"-d", "/volume1/upd@te"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(logs(), (Lines{"main:N Start of the updater...", "main:N Bad parameters: is network install: 0"}));
    // Both mounts come from the two runs in the loop: the refused run never mounted.
    EXPECT_EQ(calls("/bin/mount").size(), 2u);
}
