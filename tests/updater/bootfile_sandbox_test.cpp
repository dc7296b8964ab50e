// The boot-file update on a loop-backed /dev/kestboot2: stock taking,
// backup to the data volume, install with the rebuilt checksum list,
// verification against real CRCs and the restore.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cksum_fixture.hpp"
#include "cksum_standin.hpp"
#include "sandbox_fixture.hpp"
#include "testsupport.hpp"
#include "updt.h"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;
using namespace kest::updt::testing;

namespace {

const char *const kBoot = "/dev/kestboot2";
const char *const kPatch = "/volume1/upd@te";
const char *const kBackup = "/volume1/kestb@ckup";
// The backup's record for the patch below: updater is new with it.
const char *const kRecord =
    "present zImage\npresent rd.gz\npresent grub_cksum.kest\nabsent updater\npresent VERSION\n"
    "present checksum.kest\n";

std::string bytes(std::size_t n, unsigned seed) { return kest::testing::pseudo_random_bytes(n, seed); }

std::vector<std::string> messages(kest::appliance::Sandbox &sb) { return kest::appliance::unnumbered(sb.log_texts()); }

struct File {
    std::string name, content;
};

class BootFiles : public SandboxTest {
protected:
    // On the partition before the update.
    const std::vector<File> old_ = {
        {"zImage", bytes(15000, 1)},         {"rd.gz", bytes(7000, 2)},
        {"vender", bytes(3000, 3)},          {"grub_cksum.kest", bytes(200, 4)},
        {"VERSION", "buildnumber=\"3000\"\n"},
    };
    // In the patch: no vender, no hda1.tgz, and updater is new.
    const std::vector<File> new_ = {
        {"zImage", bytes(20000, 11)},        {"rd.gz", bytes(9000, 12)},
        {"grub_cksum.kest", bytes(300, 14)}, {"updater", bytes(5000, 15)},
        {"VERSION", "buildnumber=\"3211\"\n"},
    };

    static std::string lines(const std::vector<File> &files) {
        std::string list;
        for (const File &f : files) list += file_line(f.name, f.content, 3);
        return list;
    }
    const std::string &content(const std::vector<File> &files, const std::string &name) {
        for (const File &f : files)
            if (f.name == name) return f.content;
        throw std::runtime_error("no " + name);
    }

    void prepare_sandbox() override {
        appliance_cksum(sb());

        sb().ext2(kBoot, 16u << 20);
        sb().kernel_file("kest_install_flag", "0");
        sb().tmpfs("/volume1", 32u << 20);
        for (const File &f : old_) sb().image_write(kBoot, "/" + f.name, f.content);
        sb().image_write(kBoot, "/checksum.kest", lines(old_));
        for (const File &f : new_) sb().write(std::string(kPatch) + "/" + f.name, f.content);
        // The patch's full list: another order, files the table does not
        // name (vender is listed but not shipped), and its totals.
        std::string full = file_line("VERSION", content(new_, "VERSION"), 3) +
                           file_line("bios.ROM", "rom", 0) + file_line("vender", "v", 0) +
                           file_line("updater", content(new_, "updater"), 3) +
                           file_line("rd.gz", content(new_, "rd.gz"), 3) +
                           file_line("grub_cksum.kest", content(new_, "grub_cksum.kest"), 3) +
                           file_line("zImage", content(new_, "zImage"), 3);
        sb().write(std::string(kPatch) + "/checksum.kest", full + totals_line(full));
    }

    // Runs fn in the patch directory with the table filled and the boot
    // partition mounted.
    int in_patch(const std::function<int()> &fn, const std::string &dir = kPatch) {
        auto r = sb().call([&] {
            if (::chdir(dir.c_str()) != 0) return 100;
            UPDTBootPatchInfoFill();
            if (KESTBootPartitionUnlock() != 0) return 101;
            int rc = fn();
            KESTBootPartitionLock();
            return rc;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }

    void no_list_left_in_tmp() {
        for (const auto &name : sb().list("/tmp"))
            EXPECT_EQ(name.rfind("checksum.kest", 0), std::string::npos) << name;
    }
};

}  // namespace

TEST_F(BootFiles, UpdateAndRestoreRoundTripByteForByte) {
    const int rc = in_patch([] {
        if (KESTBootInitPatch() != 0) return 1;
        if (UPDTBootImageBackup() != 0) return 2;
        if (UPDTBootImageInstall(0) != 0) return 3;
        return KESTBootVerifyPatch() != 0 ? 4 : 0;
    });
    ASSERT_EQ(rc, 0);

    // Every replaced file is the patch's, vender is untouched, updater is new.
    for (const File &f : new_) EXPECT_EQ(sb().image_read(kBoot, "/" + f.name), f.content) << f.name;
    EXPECT_EQ(sb().image_read(kBoot, "/vender"), content(old_, "vender"));
    // The partition's list: the patch's lines of what was replaced, in
    // table order, without totals.
    const std::string want = file_line("zImage", content(new_, "zImage"), 3) +
                             file_line("rd.gz", content(new_, "rd.gz"), 3) +
                             file_line("grub_cksum.kest", content(new_, "grub_cksum.kest"), 3) +
                             file_line("updater", content(new_, "updater"), 3) +
                             file_line("VERSION", content(new_, "VERSION"), 3);
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), want);
    // The backup holds the old copies of what the partition had, and the
    // record of what it had and lacked.
    EXPECT_EQ(sb().list(kBackup), (std::vector<std::string>{".complete", "VERSION", "checksum.kest",
                                                             "grub_cksum.kest", "rd.gz", "zImage"}));
    EXPECT_EQ(sb().read(std::string(kBackup) + "/.complete"), kRecord);
    for (const File &f : old_) {
        if (f.name == "vender") continue;
        EXPECT_EQ(sb().read(std::string(kBackup) + "/" + f.name), f.content) << f.name;
    }
    EXPECT_EQ(sb().read(std::string(kBackup) + "/checksum.kest"), lines(old_));
    no_list_left_in_tmp();

    // A later step failed: the restore brings the old partition back and
    // takes away what was new.
    const int restored = in_patch([] {
        if (KESTBootInitPatch() != 0) return 1;
        if (UPDTBootImageRestore() != 0) return 2;
        return KESTBootChecksumVerify("/tmp/bootmnt") == 0 ? 0 : 3;
    });
    EXPECT_EQ(restored, 0);
    for (const File &f : old_) EXPECT_EQ(sb().image_read(kBoot, "/" + f.name), f.content) << f.name;
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), lines(old_));
    EXPECT_FALSE(sb().image_exists(kBoot, "/updater"));
    EXPECT_EQ(messages(sb()), std::vector<std::string>{});
}

TEST_F(BootFiles, StockTakingCountsAllocatedBlocks) {
    auto r = sb().call([] {
        if (::chdir(kPatch) != 0) return 100;
        UPDTBootPatchInfoFill();
        if (KESTBootPartitionUnlock() != 0) return 101;
        const int rc = KESTBootInitPatch();
        KESTBootPartitionLock();
        int count = 0;
        const UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
        for (int i = 0; i < count; ++i)
            std::printf("%s %s %d %d %u\n", rows[i].part, rows[i].file, rows[i].required, rows[i].fneedupdate,
                        rows[i].datalen);
        return rc;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    auto alloc = [&](const std::string &name) {
        return std::to_string(sb().lstat(std::string(kPatch) + "/" + name).st_blocks * 512);
    };
    // tmpfs allocates whole pages: 20000 bytes occupy 20480.
    EXPECT_EQ(alloc("zImage"), "20480");
    // A file the patch lacks keeps what it occupies on the partition (3000
    // bytes in 1 KiB ext2 blocks), or 0 where the partition lacks it too.
    EXPECT_EQ(r.out, "zImage zImage 1 1 " + alloc("zImage") + "\n" +
                         "rd.gz rd.gz 1 1 " + alloc("rd.gz") + "\n" +
                         "vendor vender 0 0 3072\n" +
                         "grub_cksum.kest grub_cksum.kest 1 1 " + alloc("grub_cksum.kest") + "\n" +
                         "hda1.tgz hda1.tgz 0 0 0\n" +
                         "updater updater 0 1 " + alloc("updater") + "\n" +
                         "VERSION VERSION 0 1 " + alloc("VERSION") + "\n" +
                         "checksum.kest checksum.kest 0 1 " + alloc("checksum.kest") + "\n");
}

TEST_F(BootFiles, StockTakingFailsOnAMissingRequiredFileOrOneThatCannotBeExamined) {
    struct Case {
        const char *what;
        const char *made;     // a looping link made here for the case, or
        const char *hidden;   // a patch file moved away for it
        std::string log;
    };
    const Case cases[] = {
        {"no zImage", nullptr, "zImage", "boot_init_patch:N Lake of zImage for upgrade"},
        {"no rd.gz", nullptr, "rd.gz", "boot_init_patch:N Lake of rd.gz for upgrade"},
        {"no grub_cksum.kest", nullptr, "grub_cksum.kest", "boot_init_patch:N Lake of grub_cksum.kest for upgrade"},
        {"a patch file", "vender", nullptr, "KESTBootInitPatch(N): failed to stat file vender"},
        {"a partition file", "/tmp/bootmnt/hda1.tgz", nullptr,
         "boot_init_patch:N Failed to stat file /tmp/bootmnt/hda1.tgz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = messages(sb()).size();
        EXPECT_EQ(in_patch([&] {
                      if (c.made && ::symlink(c.made, c.made) != 0) return 90;
                      if (c.hidden && ::rename(c.hidden, "away") != 0) return 91;
                      const int rc = KESTBootInitPatch();
                      if (c.made) ::unlink(c.made);
                      if (c.hidden) ::rename("away", c.hidden);
                      return rc;
                  }),
                  -1);
        auto msgs = messages(sb());
        ASSERT_EQ(msgs.size(), before + 1);
        EXPECT_EQ(msgs.back(), c.log);
    }
}

TEST_F(BootFiles, ReadOnlyInstallKeepsTheOldListAndNeedsNone) {
    sb().remove(std::string(kPatch) + "/checksum.kest");
    EXPECT_EQ(in_patch([] { return KESTBootInitPatch() == 0 ? UPDTBootImageInstall(1) : 99; }), 0);
    for (const File &f : new_) EXPECT_EQ(sb().image_read(kBoot, "/" + f.name), f.content) << f.name;
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), lines(old_));
    no_list_left_in_tmp();
    EXPECT_EQ(messages(sb()), std::vector<std::string>{});
}

TEST_F(BootFiles, TheListTakesTheLinesWhoseNameFieldIsTheFile) {
    // Names that hold a boot file's name, or hold it in another directory,
    // are other files: their lines on the partition would fail its
    // verification. "./rd.gz" names rd.gz itself.
    auto line = [&](const std::string &listed, const std::string &name) {
        return file_line(listed, content(new_, name), 3);
    };
    const std::string decoys = file_line("zImageViewer", "viewer", 0) +
                               file_line("packages/VersionTool.spk", "spk", 0) +
                               file_line("etc/version.txt", "6.2", 0) + file_line("old/zImage", "old", 0) +
                               file_line("rd.gz.sig", "sig", 0) + "1 2 x 3 4 zImage\n";
    const std::string full = decoys + line("VERSION", "VERSION") + line("./rd.gz", "rd.gz") +
                             line("grub_cksum.kest", "grub_cksum.kest") + line("zImage", "zImage") +
                             line("updater", "updater");
    sb().write(std::string(kPatch) + "/checksum.kest", full + totals_line(full));
    EXPECT_EQ(in_patch([] {
                  if (KESTBootInitPatch() != 0) return 1;
                  if (UPDTBootImageInstall(0) != 0) return 2;
                  return KESTBootVerifyPatch() != 0 ? 3 : 0;
              }),
              0);
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"),
              line("zImage", "zImage") + line("./rd.gz", "rd.gz") + line("grub_cksum.kest", "grub_cksum.kest") +
                  line("updater", "updater") + line("VERSION", "VERSION"));
    EXPECT_EQ(messages(sb()), std::vector<std::string>{});
    no_list_left_in_tmp();
}

TEST_F(BootFiles, TheNameFieldMatchesWithoutRegardToCase) {
    const std::string z = file_line("ZIMAGE", content(new_, "zImage"), 3);
    const std::string full = z + file_line("RD.GZ", content(new_, "rd.gz"), 3) +
                             file_line("Grub_Cksum.kest", content(new_, "grub_cksum.kest"), 3) +
                             file_line("updater", content(new_, "updater"), 3) +
                             file_line("version", content(new_, "VERSION"), 3);
    sb().write(std::string(kPatch) + "/checksum.kest", full);
    EXPECT_EQ(in_patch([] { return KESTBootInitPatch() == 0 ? UPDTBootImageInstall(0) : 99; }), 0);
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), full);
}

TEST_F(BootFiles, AFileWithoutALineFailsTheInstallAndLeavesTheOldList) {
    std::string full = file_line("zImage", content(new_, "zImage"), 3) +
                       file_line("grub_cksum.kest", content(new_, "grub_cksum.kest"), 3);
    sb().write(std::string(kPatch) + "/checksum.kest", full);
    EXPECT_EQ(in_patch([] { return KESTBootInitPatch() == 0 ? UPDTBootImageInstall(0) : 99; }), -1);
    EXPECT_EQ(messages(sb()), std::vector<std::string>{"boot_image_install:N Fail to get checksum. [rd.gz]"});
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), lines(old_));
    // What was copied before the failure is the restore's business.
    EXPECT_EQ(sb().image_read(kBoot, "/zImage"), content(new_, "zImage"));
    EXPECT_EQ(sb().image_read(kBoot, "/rd.gz"), content(old_, "rd.gz"));
    no_list_left_in_tmp();
}

TEST_F(BootFiles, AListThatCannotBeInstalledFailsTheInstall) {
    EXPECT_EQ(in_patch([] {
                  if (std::system("/usr/bin/chattr +i /tmp/bootmnt/checksum.kest") != 0) return 98;
                  const int rc = KESTBootInitPatch() == 0 ? UPDTBootImageInstall(0) : 99;
                  std::system("/usr/bin/chattr -i /tmp/bootmnt/checksum.kest");
                  return rc;
              }),
              -1);
    const auto msgs = messages(sb());
    ASSERT_EQ(msgs.size(), 2u);
    const std::string cmd = R"(/bin/cp -f '/tmp/checksum\.kest\.tmp\.\w{6}' /tmp/bootmnt/checksum\.kest)";
    EXPECT_TRUE(std::regex_match(msgs[0], std::regex(R"(updater_lib:N UPDTExecute\(\d+\): failed to execute cmd=\[)" +
                                                     cmd + R"(\], ret = 1)")))
        << msgs[0];
    EXPECT_TRUE(std::regex_match(msgs[1], std::regex("boot_image_install:N Cmd \\[" + cmd + R"(\] fail, ret = -1 \[.+\])")))
        << msgs[1];
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), lines(old_));
    no_list_left_in_tmp();
}

TEST_F(BootFiles, APlantedTemporaryListIsNeitherFollowedNorCopied) {
    sb().write("/etc/victim", "keep me\n");
    sb().symlink("/etc/victim", "/tmp/checksum.kest.tmp");
    EXPECT_EQ(in_patch([] { return KESTBootInitPatch() == 0 ? UPDTBootImageInstall(0) : 99; }), 0);
    EXPECT_EQ(sb().read("/etc/victim"), "keep me\n");
    const std::string list = sb().image_read(kBoot, "/checksum.kest");
    EXPECT_EQ(list.rfind(file_line("zImage", content(new_, "zImage"), 3), 0), 0u) << list;
    EXPECT_EQ(list.find("keep me"), std::string::npos);
    // The planted link is not ours to remove; our own list is gone.
    EXPECT_EQ(sb().list("/tmp"), (std::vector<std::string>{"bootmnt", "checksum.kest.tmp"}));
}

TEST_F(BootFiles, BackupFailures) {
    // A required file the partition lacks.
    EXPECT_EQ(in_patch([] {
                  ::unlink("/tmp/bootmnt/rd.gz");
                  return KESTBootInitPatch() == 0 ? UPDTBootImageBackup() : 99;
              }),
              -1);
    // The backup directory cannot be made.
    sb().write("/volume1/plain", "a file");
    EXPECT_EQ(in_patch([] {
                  if (UPDTBootVolumeSet("/volume1/plain") != 0) return 98;
                  return KESTBootInitPatch() == 0 ? UPDTBootImageBackup() : 99;
              }),
              -1);
    EXPECT_EQ(messages(sb()),
              (std::vector<std::string>{"boot_image_backup:N fail to backup images. cp -f /tmp/bootmnt/rd.gz "
                                        "/volume1/kestb@ckup",
                                        "boot_image_backup:N fail to create /volume1/plain/kestb@ckup."}));
}

TEST_F(BootFiles, AnOptionalFileThePartitionHasMustBeBackedUp) {
    // The restore takes a file missing from the backup for a new one and
    // deletes it: a vender that could not be copied (the volume is full)
    // would be lost. Only a file the partition lacks may go without a copy.
    sb().image_write(kBoot, "/vender", bytes(600 << 10, 7));
    sb().write("/upd/vender", bytes(100, 8));
    for (const File &f : new_) sb().write("/upd/" + f.name, f.content);
    sb().tmpfs("/volume2", 256u << 10);
    EXPECT_EQ(in_patch(
                  [] {
                      if (UPDTBootVolumeSet("/volume2") != 0) return 98;
                      return KESTBootInitPatch() == 0 ? UPDTBootImageBackup() : 99;
                  },
                  "/upd"),
              -1);
    EXPECT_EQ(messages(sb()), std::vector<std::string>{
                                  "boot_image_backup:N fail to backup images. cp -f /tmp/bootmnt/vender "
                                  "/volume2/kestb@ckup"});
    EXPECT_EQ(sb().image_read(kBoot, "/vender"), bytes(600 << 10, 7));
}

TEST_F(BootFiles, RestoreTriesEveryFileAndReportsEachFailure) {
    ASSERT_EQ(in_patch([] {
                  return KESTBootInitPatch() == 0 && UPDTBootImageBackup() == 0 && UPDTBootImageInstall(0) == 0
                             ? 0
                             : 1;
              }),
              0);
    // A backup copy that cannot be copied back, and a new file that cannot
    // be removed.
    sb().remove(std::string(kBackup) + "/zImage");
    sb().mkdir(std::string(kBackup) + "/zImage");
    EXPECT_EQ(in_patch([] {
                  if (::unlink("/tmp/bootmnt/updater") != 0 || ::mkdir("/tmp/bootmnt/updater", 0755) != 0 ||
                      ::mkdir("/tmp/bootmnt/updater/x", 0755) != 0)
                      return 98;
                  return KESTBootInitPatch() == 0 ? UPDTBootImageRestore() : 99;
              }),
              -1);
    EXPECT_EQ(messages(sb()),
              (std::vector<std::string>{"boot_image_restore:N Restore [zImage] fail, remove it from kestboot",
                                        "boot_image_restore:N Restore [updater] fail, remove it from kestboot"}));
    for (const File &f : old_) {
        if (f.name == "zImage") continue;
        EXPECT_EQ(sb().image_read(kBoot, "/" + f.name), f.content) << f.name;
    }
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), lines(old_));
}

TEST_F(BootFiles, VerificationFailsOnADamagedFileAndIsSkippedInAGroupUpdate) {
    ASSERT_EQ(in_patch([] { return KESTBootInitPatch() == 0 && UPDTBootImageInstall(0) == 0 ? 0 : 1; }), 0);
    std::string damaged = content(new_, "rd.gz");
    damaged[100] ^= 1;
    sb().image_write(kBoot, "/rd.gz", damaged);
    EXPECT_EQ(in_patch([] { return KESTBootVerifyPatch(); }), -1);
    EXPECT_EQ(messages(sb()), std::vector<std::string>{"KESTBootVerifyPatch(N): fail to copy checksum file."});
    EXPECT_EQ(in_patch([] {
                  UPDTBootGroupUpdateSet(1);
                  return KESTBootVerifyPatch();
              }),
              0);
    EXPECT_EQ(messages(sb()).size(), 1u);

    auto r = sb().call([] {
        return KESTBootChecksumVerify(nullptr) == UPDT_BOOT_ERR_NO_DIR && KESTBootChecksumVerify("") == 0x3100 ? 0 : 1;
    });
    EXPECT_EQ(r.value, 0);
}

namespace {

// What a backup directory may look like when the restore runs.
struct BackupState {
    const char *name;
    std::function<void(kest::appliance::Sandbox &)> make;  // after a backup and install
    std::vector<std::string> restored;                     // back to their old content
    std::vector<std::string> left;                         // still the patch's
    std::vector<std::string> failed;                       // "Restore [x] fail" lines, in table order
};

}  // namespace

TEST_F(BootFiles, ARestoreRemovesOnlyWhatTheRecordNamesAbsent) {
    auto drop = [](const std::string &file) {
        return [file](kest::appliance::Sandbox &sb) { sb.remove(std::string(kBackup) + "/" + file); };
    };
    const std::vector<std::string> all = {"zImage", "rd.gz", "grub_cksum.kest", "VERSION", "checksum.kest"};
    const BackupState cases[] = {
        {"complete", [](kest::appliance::Sandbox &) {}, all, {}, {}},
        // Another update's clean-up took the directory: nothing to put back,
        // and nothing is taken for new.
        {"directory gone",
         [](kest::appliance::Sandbox &sb) { sb.run({"/bin/rm", "-rf", kBackup}); },
         {},
         {"zImage", "rd.gz", "grub_cksum.kest", "updater", "VERSION", "checksum.kest"},
         {"zImage", "rd.gz", "grub_cksum.kest", "updater", "VERSION", "checksum.kest"}},
        // A record that does not cover rd.gz and updater: their absence from
        // the backup proves nothing.
        {"record without two files",
         [&](kest::appliance::Sandbox &sb) {
             sb.write(std::string(kBackup) + "/.complete",
                      "present zImage\npresent grub_cksum.kest\npresent VERSION\npresent checksum.kest\n");
             drop("rd.gz")(sb);
         },
         {"zImage", "grub_cksum.kest", "VERSION", "checksum.kest"},
         {"rd.gz", "updater"},
         {"rd.gz", "updater"}},
        // No record (a backup cut short): its copies go back, nothing goes.
        {"no record",
         [&](kest::appliance::Sandbox &sb) {
             drop(".complete")(sb);
             drop("zImage")(sb);
         },
         {"rd.gz", "grub_cksum.kest", "VERSION", "checksum.kest"},
         {"zImage", "updater"},
         {"zImage", "updater"}},
        // A copy the record names that is gone fails; nothing is removed.
        {"recorded copy gone", drop("rd.gz"), {"zImage", "grub_cksum.kest", "VERSION", "checksum.kest"}, {"rd.gz"},
         {"rd.gz"}},
        // A record that is not one counts as none.
        {"damaged record",
         [](kest::appliance::Sandbox &sb) { sb.write(std::string(kBackup) + "/.complete", "present zImage\nabsent\n"); },
         all,
         {"updater"},
         {"updater"}},
    };
    for (const BackupState &c : cases) {
        SCOPED_TRACE(c.name);
        // The partition as before, then backed up and replaced.
        for (const File &f : old_) sb().image_write(kBoot, "/" + f.name, f.content);
        sb().image_write(kBoot, "/checksum.kest", lines(old_));
        sb().run({"/bin/rm", "-rf", kBackup});
        ASSERT_EQ(in_patch([] {
                      if (::unlink("/tmp/bootmnt/updater") != 0 && errno != ENOENT) return 2;
                      return KESTBootInitPatch() == 0 && UPDTBootImageBackup() == 0 && UPDTBootImageInstall(0) == 0
                                 ? 0
                                 : 1;
                  }),
                  0);
        c.make(sb());
        const std::size_t before = messages(sb()).size();
        EXPECT_EQ(in_patch([] { return KESTBootInitPatch() == 0 ? UPDTBootImageRestore() : 99; }),
                  c.failed.empty() ? 0 : -1);

        for (const std::string &name : c.restored) {
            const std::string want = name == "checksum.kest" ? lines(old_) : content(old_, name);
            EXPECT_EQ(sb().image_read(kBoot, "/" + name), want) << name;
        }
        for (const std::string &name : c.left) {
            ASSERT_TRUE(sb().image_exists(kBoot, "/" + name)) << name << " was removed";
            if (name != "checksum.kest") {
                EXPECT_EQ(sb().image_read(kBoot, "/" + name), content(new_, name)) << name;
            }
        }
        const bool updater_kept = std::find(c.left.begin(), c.left.end(), "updater") != c.left.end();
        EXPECT_EQ(sb().image_exists(kBoot, "/updater"), updater_kept);
        EXPECT_EQ(sb().image_read(kBoot, "/vender"), content(old_, "vender"));
        std::vector<std::string> want;
        for (const std::string &f : c.failed) want.push_back("boot_image_restore:N Restore [" + f + "] fail, remove it from kestboot");
        const auto msgs = messages(sb());
        EXPECT_EQ(std::vector<std::string>(msgs.begin() + static_cast<long>(before), msgs.end()), want);
    }
}

TEST_F(BootFiles, ACompleteBackupLeftByAnUnfinishedUpdateIsKept) {
    // An update backed up and replaced the partition, then died.
    ASSERT_EQ(in_patch([] {
                  return KESTBootInitPatch() == 0 && UPDTBootImageBackup() == 0 && UPDTBootImageInstall(0) == 0 ? 0
                                                                                                                 : 1;
              }),
              0);
    // The next one carries vender too. Its backup keeps the old copies and
    // adds the one file the kept backup does not cover.
    sb().write(std::string(kPatch) + "/vender", bytes(4000, 16));
    ASSERT_EQ(in_patch([] { return KESTBootInitPatch() == 0 && UPDTBootImageBackup() == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(messages(sb()), std::vector<std::string>{
                                  "boot_image_backup:N keep the backup of an unfinished update in /volume1/kestb@ckup"});
    for (const File &f : old_) EXPECT_EQ(sb().read(std::string(kBackup) + "/" + f.name), f.content) << f.name;
    EXPECT_EQ(sb().read(std::string(kBackup) + "/checksum.kest"), lines(old_));
    EXPECT_EQ(sb().read(std::string(kBackup) + "/.complete"),
              "present zImage\npresent rd.gz\npresent vender\npresent grub_cksum.kest\nabsent updater\n"
              "present VERSION\npresent checksum.kest\n");

    // Its restore brings back the partition from before the first update.
    ASSERT_EQ(in_patch([] { return KESTBootInitPatch() == 0 && UPDTBootImageInstall(0) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(in_patch([] { return KESTBootInitPatch() == 0 ? UPDTBootImageRestore() : 99; }), 0);
    for (const File &f : old_) EXPECT_EQ(sb().image_read(kBoot, "/" + f.name), f.content) << f.name;
    EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), lines(old_));
    EXPECT_FALSE(sb().image_exists(kBoot, "/updater"));
}

TEST_F(BootFiles, ABackupWithoutItsRecordIsMadeAfresh) {
    // Cut short before its record: its copies may be anything.
    sb().write(std::string(kBackup) + "/zImage", "half\n");
    sb().write(std::string(kBackup) + "/updater", "stale\n");
    ASSERT_EQ(in_patch([] { return KESTBootInitPatch() == 0 ? UPDTBootImageBackup() : 99; }), 0);
    EXPECT_EQ(sb().read(std::string(kBackup) + "/zImage"), content(old_, "zImage"));
    EXPECT_EQ(sb().read(std::string(kBackup) + "/.complete"), kRecord);
    EXPECT_EQ(messages(sb()), std::vector<std::string>{});
    // The stale copy of a file the partition lacks is no reason to put it
    // there: the record says it was absent.
    ASSERT_EQ(in_patch([] { return KESTBootInitPatch() == 0 && UPDTBootImageInstall(0) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(in_patch([] { return KESTBootInitPatch() == 0 ? UPDTBootImageRestore() : 99; }), 0);
    EXPECT_FALSE(sb().image_exists(kBoot, "/updater"));
    EXPECT_EQ(sb().image_read(kBoot, "/zImage"), content(old_, "zImage"));
}
