// The factory partition's boot-loader refresh and the BIOS staging with the
// RC-power switch, on loop-backed boot partitions, the appliance's kernel
// files and the power controller's serial line (a pty).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sandbox_fixture.hpp"
#include "updt.h"

using kest::appliance::SandboxTest;

namespace {

// Both names are loop-backed ext2 images; each unlock call mounts its partition at /tmp/bootmnt,
// as unstage and the factory reset below use it.
const char *const kBoot = "/dev/kestboot2";
const char *const kFactory = "/dev/kestboot1";
const char *const kPatch = "/volume1/upd@te";
// The staging creates this file when it switches RC power on, and rollback removes it; its
// presence is asserted after each call.
const char *const kMarker = "/var/.updater_enable_rcpower";
// Distinct contents, so the image read back from the boot partition shows which source file was
// staged.
const std::string kRom1 = "first revision BIOS image";
const std::string kRom2 = "second revision BIOS image";

// Each test takes the size of this list before a call and compares only the lines after it.
std::vector<std::string> messages(kest::appliance::Sandbox &sb) { return kest::appliance::unnumbered(sb.log_texts()); }

// What reached the controller: everything the serial line has for us.
std::string drain(int master) {
    std::string got;
    struct pollfd p {master, POLLIN, 0};
    // Reads in 64-byte chunks until 100 ms pass with nothing to read, or read returns 0 or an
    // error; an idle line gives "".
    while (::poll(&p, 1, 100) > 0) {
        char buf[64];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

class BootMedia : public SandboxTest {
protected:
    // The defaults are build 2655 and model "QM412+-j" with RC power "no", which stage the
    // first-revision image; cases overwrite what they vary.
    void prepare_sandbox() override {
        sb().ext2(kBoot, 4u << 20);
        sb().ext2(kFactory, 4u << 20);
        sb().kernel_file("kest_install_flag", "0");
        sb().kernel_file("kest_hw_revision", "");
        sb().kernel_file("kest_hw_version", "QM412+-j\n");
        sb().write("/etc.defaults/kestinfo.conf", "unique=\"kest_x86\"\nsupportuart2=\"yes\"\n");
        sb().write("/etc/kestinfo.conf", "enableRCPower=\"no\"\n");
        // Both partitions are 4 MiB (4u << 20 = 4194304 bytes).
        build(2655);
        sb().write(std::string(kPatch) + "/KestBootLoader.efi", "EFI loader");
        sb().write(std::string(kPatch) + "/startup.nsh", "fs0:\\EFI\\boot\\KestBootLoader.efi\n");
        sb().write(std::string(kPatch) + "/bios.ROM", kRom1);
        sb().write(std::string(kPatch) + "/bios_r2.ROM", kRom2);
        // /var must exist, or the marker could never be created there.
        sb().mkdir("/var");
    }

    // VERSION holds only majorversion and buildnumber; cases that need a missing build number
    // write the file by hand.
    void build(long n) {
        sb().write("/etc.defaults/VERSION", "majorversion=\"4\"\nbuildnumber=\"" + std::to_string(n) + "\"\n");
    }

    // Runs fn in the patch directory.
    int in_patch(const std::function<int()> &fn) {
        // 100 marks a failed chdir, a value no call under test is expected to return.
        auto r = sb().call([&] { return ::chdir(kPatch) == 0 ? fn() : 100; });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }

    // Puts a staged image on the boot partition, as an earlier stage did.
    void staged(const std::string &content) { sb().image_write(kBoot, "/bios.ROM", content); }

    // The boot partition without a staged image and no marker.
    void unstage() {
        // Mounts the boot partition to delete the staged image through /tmp/bootmnt; a failed
        // mount gives 1 and the ASSERT stops the test.
        auto r = sb().call([] {
            if (KESTBootPartitionUnlock() != 0) return 1;
            ::unlink("/tmp/bootmnt/bios.ROM");
            KESTBootPartitionLock();
            ::unlink(kMarker);
            return 0;
        });
        ASSERT_EQ(r.value, 0);
    }

    // A value writes the file; nullopt makes it absent, removing it only when it exists.
    void maybe_file(const std::string &path, const std::optional<std::string> &content) {
        if (content) {
            sb().write(path, *content);
        } else if (sb().exists(path)) {
            sb().remove(path);
        }
    }
};

}  // namespace

// The refresh copies the loader and startup script into the factory partition only up to build
// 2215, and each copied file sets its own bit in the result.
TEST_F(BootMedia, FactoryPartitionIsRefreshedUpToBuild2215) {
    struct Case {
        long build;
        bool loader, script;
        int want;
        std::vector<std::string> logs;
    };
    const std::string no_loader = "boot_loader_update:N GRUB upgrade needed file does not exist";
    const std::string no_script = "boot_loader_update:N Efi startup script upgrade needed file does not exist";
    // At build 2215 both files give 3, the loader alone 1 and the script alone 2; build 2216 gives
    // 0 with no log; at 2000 with neither file, both missing-file lines are logged, loader first.
    const Case cases[] = {
        {2215, true, true, 3, {}},
        {1, true, true, 3, {}},
        {2216, true, true, 0, {}},
        {3211, true, true, 0, {}},
        {2215, true, false, 1, {no_script}},
        {2215, false, true, 2, {no_loader}},
        {2000, false, false, 0, {no_loader, no_script}},
    };
    // These are the patch-directory sources that maybe_file writes or removes for each case.
    const std::string efi = std::string(kPatch) + "/KestBootLoader.efi", nsh = std::string(kPatch) + "/startup.nsh";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.build) + (c.loader ? " loader" : "") + (c.script ? " script" : ""));
        // The partition as an old release left it.
        ASSERT_EQ(sb().call([] {
                          if (KESTBootFactoryPartitionUnlock() != 0) return 1;
                          // std::system returns the shell's status, which is 0 only when both
                          // commands succeed.
                          const int rc = std::system("rm -rf /tmp/bootmnt/EFI && echo old > /tmp/bootmnt/startup.nsh");
                          KESTBootFactoryPartitionLock();
                          return rc;
                      }).value,
                  0);
        // The build must be written before the call, since the refresh reads it from
        // /etc.defaults/VERSION.
        build(c.build);
        maybe_file(efi, c.loader ? std::optional<std::string>("EFI loader") : std::nullopt);
        maybe_file(nsh, c.script ? std::optional<std::string>("new script") : std::nullopt);
        // Taken before the call, so only this call's log lines are compared.
        const std::size_t before = messages(sb()).size();

        EXPECT_EQ(in_patch(UPDTBootLoaderUpdate), c.want);

        auto msgs = messages(sb());
        EXPECT_EQ(std::vector<std::string>(msgs.begin() + static_cast<long>(before), msgs.end()), c.logs);
        // The bit tested decides where the loader is expected: when the loader was not copied, the
        // EFI directory must not exist at all.
        if (c.want & UPDT_BOOTLOADER_COPIED) {
            EXPECT_EQ(sb().image_read(kFactory, "/EFI/boot/KestBootLoader.efi"), "EFI loader");
        } else {
            EXPECT_FALSE(sb().image_exists(kFactory, "/EFI"));
        }
        // The script bit decides whether startup.nsh holds the patch's content or still the
        // "old\n" written above.
        EXPECT_EQ(sb().image_read(kFactory, "/startup.nsh"), c.want & UPDT_EFI_STARTUP_COPIED ? "new script" : "old\n");
        // Mounted and given back every time.
        EXPECT_EQ(sb().read("/proc/sys/kernel/kest_install_flag"), "0");
    }
    // A fresh ext2 image keeps lost+found, and the boot image has no startup.nsh, so only the
    // factory image was written.
    EXPECT_TRUE(sb().image_exists(kBoot, "/lost+found"));  // the other partition untouched
    EXPECT_FALSE(sb().image_exists(kBoot, "/startup.nsh"));
}

// One test covers the failing loader copy, the missing build number and the busy device, each
// logged once and in that order.
TEST_F(BootMedia, FactoryRefreshPreconditionsAndCopyFailures) {
    build(2000);
    // A regular file at /EFI makes the loader copy fail: the result is 2 (only the script copied)
    // and "Error[1]" is logged.
    sb().image_write(kFactory, "/EFI", "a file where the directory belongs");
    EXPECT_EQ(in_patch(UPDTBootLoaderUpdate), 2);
    EXPECT_EQ(sb().image_read(kFactory, "/startup.nsh"), "fs0:\\EFI\\boot\\KestBootLoader.efi\n");

    // With no buildnumber key the refresh returns 0 and copies nothing.
    sb().write("/etc.defaults/VERSION", "majorversion=\"4\"\n");
    EXPECT_EQ(in_patch(UPDTBootLoaderUpdate), 0);

    build(2000);
    EXPECT_EQ(in_patch([] {
                  // Someone holds the device: the mount fails.
                  const int excl = ::open("/dev/kestboot1", O_RDONLY | O_EXCL);
                  const int rc = UPDTBootLoaderUpdate();
                  ::close(excl);
                  // 99 marks that the exclusive open itself failed, so 0 here means the refresh
                  // ran against a held device and returned 0.
                  return excl < 0 ? 99 : rc;
              }),
              0);
    // Only the first of the three calls returned non-zero.
    EXPECT_EQ(messages(sb()), (std::vector<std::string>{
                                  "boot_loader_update:N Failed to update GRUB, Error[1]",
                                  "boot_loader_update:N Failed to get build number",
                                  "boot_loader_update:N Failed to mount factory partition",
                              }));
}

// The BIOS step stages an image when build and model match a rule, picks the image by hardware
// revision, and for a second revision may switch RC power on over the serial line.
TEST_F(BootMedia, BiosIsStagedByBuildModelAndRevision) {
    // The library's side is /dev/ttyS1; the master end is kept so drain can read what was sent to
    // the controller.
    const int master = sb().pty("/dev/ttyS1");
    struct Case {
        long build;
        const char *model;
        std::optional<std::string> revision;  // nullopt: no revision file
        bool rom1, rom2;
        const char *rcpower;                  // nullptr: no such key
        int want;
        std::string staged;                   // "" when nothing is staged
        std::string serial;
        bool marker;
        std::vector<std::string> logs;
    };
    // Up to date and staged both return 1; only the log and the boot image tell them apart.
    const std::string done = "bios_upgrade:N BIOS upgrade finished!";
    // With the first revision the revision printed after "=" is empty.
    const std::string current = "bios_rom_stage:N Current HW Revision=";
    const std::vector<std::string> up_to_date = {"bios_upgrade:N BIOS is up to date", done};
    const std::vector<std::string> staged_r1 = {current, done};
    // Up to date (1) means no rule matched. Staging a second revision sends "q" and creates the
    // marker only when the setting is "no"; a missing key is logged and sends nothing. A missing
    // r2 image gives -1 even though bios.ROM exists. Missing inputs give 0.
    const Case cases[] = {
        // First rule: build 2655 or older, any but the rack models.
        {2655, "QM412+-j", "\n", true, true, "no", 1, kRom1, "", false, staged_r1},
        {2656, "QM412+", "\n", true, true, "no", 1, "", "", false, up_to_date},
        {100, "QM410+", "\n", true, true, "no", 1, "", "", false, up_to_date},
        {2655, "QM410rp+", "\n", true, true, "no", 1, "", "", false, up_to_date},
        {2655, "QM2740+", "\n", true, true, "no", 1, "", "", false, up_to_date},
        {2655, "QM2740rp+-j", "\n", true, true, "no", 1, "", "", false, up_to_date},
        {2655, "QM410", "\n", true, true, "no", 1, kRom1, "", false, staged_r1},
        // Second rule: QT1590+ up to build 3201.
        {3000, "QT1590+", "\n", true, true, "no", 1, kRom1, "", false, staged_r1},
        {3201, "QT1590+", "\n", true, true, "no", 1, kRom1, "", false, staged_r1},
        {3202, "QT1590+", "\n", true, true, "no", 1, "", "", false, up_to_date},
        {3000, "QT1590", "\n", true, true, "no", 1, "", "", false, up_to_date},
        // Second revision: its own image, RC power switched on where it is
        // normally off.
        {2655, "QM412+", "r2\n", false, true, "no", 1, kRom2, "q", true,
         {current + "r2", "bios_rom_stage:N Enable RC Power", "bios_rom_stage:N Set RCpower on", done}},
        {2655, "QM412+", "r2", true, true, "yes", 1, kRom2, "", false,
         {current + "r2", "bios_rom_stage:N Enable RC Power", done}},
        {2655, "QM412+", "r2", true, true, nullptr, 1, kRom2, "", false,
         {current + "r2", "bios_rom_stage:N Enable RC Power", "bios_rom_stage:N Failed to get RCPower status...",
          done}},
        {3202, "QT1590+", "r2", false, true, "no", 1, "", "", false, up_to_date},
        {2655, "QM412+", "r2", true, false, "no", -1, "", "", false,
         {"bios_upgrade:N BIOS upgrade needed file is not exist"}},
        // What cannot be found.
        {2655, "QM412+", "\n", false, true, "no", 0, "", "", false,
         {"bios_upgrade:N Bios upgrade needed file does not existed"}},
        {0, "QM412+", "\n", true, true, "no", 0, "", "", false, {"bios_upgrade:N Failed to get build number"}},
        {2655, nullptr, "\n", true, true, "no", 0, "", "", false, {"bios_upgrade:N Failed to get HW version"}},
        // An empty revision file is the first revision too.
        {2655, "QM412+", "", true, true, "no", 1, kRom1, "", false,
         {"external_hw_revision_get:N file is empty, assuming the first revision.", current, done}},
        {2655, "QM412+", std::nullopt, true, true, "no", 1, kRom1, "", false,
         {"external_hw_revision_get:N can't open /proc/sys/kernel/kest_hw_revision.",
          "bios_upgrade:N find no hw revision file, assuming the first revision.", current, done}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.build) + " " + (c.model ? c.model : "(no model)") + " rev " +
                     (c.revision ? *c.revision : "(none)"));
        // Clears the staged image and marker left by the previous case.
        unstage();
        // Build 0 stands for a VERSION file with no buildnumber key.
        if (c.build) {
            build(c.build);
        } else {
            sb().write("/etc.defaults/VERSION", "majorversion=\"4\"\n");
        }
        // nullopt removes the kernel file, giving the "Failed to get HW version" or
        // no-revision-file paths.
        maybe_file("/proc/sys/kernel/kest_hw_version", c.model ? std::optional<std::string>(c.model) : std::nullopt);
        maybe_file("/proc/sys/kernel/kest_hw_revision", c.revision);
        maybe_file(std::string(kPatch) + "/bios.ROM", c.rom1 ? std::optional<std::string>(kRom1) : std::nullopt);
        maybe_file(std::string(kPatch) + "/bios_r2.ROM", c.rom2 ? std::optional<std::string>(kRom2) : std::nullopt);
        // nullptr writes an empty config, so the enableRCPower key is absent rather than empty.
        sb().write("/etc/kestinfo.conf", c.rcpower ? std::string("enableRCPower=\"") + c.rcpower + "\"\n" : "");
        const std::size_t before = messages(sb()).size();

        EXPECT_EQ(in_patch(UPDTBiosUpgrade), c.want);

        auto msgs = messages(sb());
        EXPECT_EQ(std::vector<std::string>(msgs.begin() + static_cast<long>(before), msgs.end()), c.logs);
        if (c.staged.empty()) {
            EXPECT_FALSE(sb().image_exists(kBoot, "/bios.ROM"));
        } else {
            EXPECT_EQ(sb().image_read(kBoot, "/bios.ROM"), c.staged);
        }
        // Draining every case keeps serial bytes from one case out of the next.
        EXPECT_EQ(drain(master), c.serial);
        EXPECT_EQ(sb().exists(kMarker), c.marker);
        // The install flag reads "0" again after each call, whatever path the staging took.
        EXPECT_EQ(sb().read("/proc/sys/kernel/kest_install_flag"), "0");
    }
}

// The staging continues after a failed copy: the failure is logged first, then the revision, then
// RC power is switched on.
TEST_F(BootMedia, StagingSwitchesRCPowerOnEvenWhenTheCopyFails) {
    const int master = sb().pty("/dev/ttyS1");
    // The image name is relative, resolved in the patch directory, where it does not exist.
    auto r = sb().call([] { return ::chdir(kPatch) == 0 ? UPDTBiosRomStage("missing.ROM", "r2") : -100; });
    // 1 << 8 = 256: the exit code 1 sits in the high byte of the status system returns.
    EXPECT_EQ(r.value, 1 << 8);  // the shell's raw status: cp exited with 1
    EXPECT_EQ(drain(master), "q");
    EXPECT_TRUE(sb().exists(kMarker));
    EXPECT_FALSE(sb().image_exists(kBoot, "/bios.ROM"));
    EXPECT_EQ(messages(sb()), (std::vector<std::string>{
                                  "bios_rom_stage:N Failed to move bios rom, Err[1]",
                                  "bios_rom_stage:N Current HW Revision=r2",
                                  "bios_rom_stage:N Enable RC Power",
                                  "bios_rom_stage:N Set RCpower on",
                              }));
}

// A busy boot partition, a marker that cannot be created and null arguments each give their own
// result.
TEST_F(BootMedia, StagingFailuresOfTheMountAndTheMarker) {
    const int master = sb().pty("/dev/ttyS1");
    auto busy = sb().call([] {
        // 99 marks a failed exclusive open; 0 is the staging's result when its mount fails, with
        // nothing sent on the serial line.
        const int excl = ::open("/dev/kestboot2", O_RDONLY | O_EXCL);
        const int rc = UPDTBiosRomStage("/volume1/upd@te/bios.ROM", "r2");
        ::close(excl);
        return excl < 0 ? 99 : rc;
    });
    EXPECT_EQ(busy.value, 0);
    EXPECT_EQ(drain(master), "");
    EXPECT_EQ(messages(sb()), std::vector<std::string>{"bios_rom_stage:N Failed to mount boot partition"});

    // The marker cannot be made: RC power is on all the same, the image
    // staged, and the name of the image is only ever a file name.
    sb().mkdir(kMarker);
    // The name holds an apostrophe and blanks; the staged content proves it was copied as one
    // path.
    sb().write("/volume1/it's a bios.ROM", kRom2);
    auto r = sb().call([] { return UPDTBiosRomStage("/volume1/it's a bios.ROM", "r2"); });
    // 1 here, against 0 for a failed mount and the shell status for a failed copy.
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(sb().image_read(kBoot, "/bios.ROM"), kRom2);
    EXPECT_EQ(drain(master), "q");
    // Exactly one log line carries this text.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Fail to touch file for enable RCPower").size(), 1u);

    // Each call with a null argument returns 0; the value 1 means both did.
    auto bad = sb().call([] { return UPDTBiosRomStage(nullptr, "") == 0 && UPDTBiosRomStage("x", nullptr) == 0; });
    EXPECT_EQ(bad.value, 1);
}

// Rollback deletes the staged image in every case, and switches RC power back off with "p" only
// when the setting is "no".
TEST_F(BootMedia, RollbackRestoresRCPowerAndRemovesTheStagedImage) {
    const int master = sb().pty("/dev/ttyS1");
    struct Case {
        const char *what;
        const char *rcpower;  // nullptr: no such key
        bool marker;
        int want;
        std::string serial;
        bool marker_after;
        std::vector<std::string> logs;
    };
    const std::string recover = "bios_rollback:N Recover the RCpower setting";
    const std::string remove = "bios_rollback:N Remove new bios ROM";
    const std::string failed = "bios_rollback:N fail to rollback bios";
    const std::string cant = "bios_rollback:N Can't remove /var/.updater_enable_rcpower";
    // With the marker and "no", "p" is sent and the result is 0; with "yes" nothing is sent. A
    // missing marker gives -1 after its log line. An unknown setting gives -1 and keeps the
    // marker.
    const Case cases[] = {
        {"switched on by the staging", "no", true, 0, "p", false,
         {recover, "bios_rollback:N Set RCPower off", remove}},
        {"normally on", "yes", true, 0, "", false, {recover, remove}},
        // First revision: nothing was switched on; the image goes all the same.
        {"no marker", "no", false, -1, "p", false, {recover, "bios_rollback:N Set RCPower off", cant, failed, remove}},
        {"no marker, normally on", "yes", false, -1, "", false, {recover, cant, failed, remove}},
        {"setting unknown", nullptr, true, -1, "", true,
         {recover, "bios_rollback:N Failed to get RCPower status...", failed, remove}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins with an image on the boot partition, as a staging would leave it.
        staged(kRom1);
        sb().write("/etc/kestinfo.conf", c.rcpower ? std::string("enableRCPower=\"") + c.rcpower + "\"\n" : "");
        // Without this line the marker from an earlier case could not be present: each case ends
        // by removing it.
        if (c.marker) sb().write(kMarker, "");
        const std::size_t before = messages(sb()).size();

        // The test mounts the boot partition around the rollback and gives it back after; 99 marks
        // a failed mount.
        auto r = sb().call([] {
            if (KESTBootPartitionUnlock() != 0) return 99;
            const int rc = UPDTBiosRollback();
            KESTBootPartitionLock();
            return rc;
        });
        EXPECT_EQ(r.value, c.want);

        auto msgs = messages(sb());
        EXPECT_EQ(std::vector<std::string>(msgs.begin() + static_cast<long>(before), msgs.end()), c.logs);
        // The image is gone even in the cases that return -1.
        EXPECT_FALSE(sb().image_exists(kBoot, "/bios.ROM"));
        EXPECT_EQ(drain(master), c.serial);
        EXPECT_EQ(sb().exists(kMarker), c.marker_after);
        // Cleared so the next case starts from its own marker setting.
        if (sb().exists(kMarker)) sb().remove(kMarker);
    }
}

// With no pty at /dev/ttyS1 the uart open fails: the result is -1, the marker stays and the image
// is still removed.
TEST_F(BootMedia, RollbackWithoutTheControllerKeepsTheMarker) {
    // No serial line: RC power cannot be switched back off.
    staged(kRom1);
    // The fixture's setting "no" makes the rollback try to switch RC power off.
    sb().write(kMarker, "");
    auto r = sb().call([] {
        if (KESTBootPartitionUnlock() != 0) return 99;
        const int rc = UPDTBiosRollback();
        KESTBootPartitionLock();
        return rc;
    });
    EXPECT_EQ(r.value, -1);
    EXPECT_TRUE(sb().exists(kMarker));
    EXPECT_FALSE(sb().image_exists(kBoot, "/bios.ROM"));
    auto msgs = messages(sb());
    // The second line starts with the uart error; only that start is compared, via rfind at
    // position 0.
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_EQ(msgs[0], "bios_rollback:N Recover the RCpower setting");
    EXPECT_EQ(msgs[1].rfind("open uart2 error", 0), 0u) << msgs[1];
    EXPECT_EQ(std::vector<std::string>(msgs.begin() + 2, msgs.end()),
              (std::vector<std::string>{"bios_rollback:N Failed to set RCPower off", "bios_rollback:N fail to rollback bios",
                                        "bios_rollback:N Remove new bios ROM"}));
}
