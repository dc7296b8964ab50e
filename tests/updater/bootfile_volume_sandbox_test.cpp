// The volume given with -v in the boot-file backup and restore: one path
// whatever it holds, and logged as a shell would read it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sandbox_fixture.hpp"
#include "updt.h"

using kest::appliance::SandboxTest;

namespace {

const char *const kBoot = "/dev/kestboot2";
const char *const kPatch = "/volume1/upd@te";
// Blanks, a quote and a command substitution; short enough to be a volume.
const char *const kVolume = "/v 1;it's$(touch /tmp/ran)";

class BootFileVolume : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().ext2(kBoot, 16u << 20);
        sb().kernel_file("kest_install_flag", "0");
        sb().tmpfs("/volume1", 8u << 20);
        sb().mkdir(kVolume);
        for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest"}) {
            sb().image_write(kBoot, std::string("/") + name, std::string("old ") + name);
            sb().write(std::string(kPatch) + "/" + name, std::string("new ") + name);
        }
    }

    // fn in the patch directory, with the table filled, the volume set and
    // the boot partition mounted.
    int in_patch(const std::function<int()> &fn) {
        auto r = sb().call([&] {
            if (::chdir(kPatch) != 0 || UPDTBootVolumeSet(kVolume) != 0) return 100;
            UPDTBootPatchInfoFill();
            if (KESTBootPartitionUnlock() != 0) return 101;
            const int rc = KESTBootInitPatch() == 0 ? fn() : 102;
            KESTBootPartitionLock();
            return rc;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }

    std::vector<std::string> messages() { return kest::appliance::unnumbered(sb().log_texts()); }
};

}  // namespace

TEST_F(BootFileVolume, BackupAndRestoreTakeTheVolumeAsOnePath) {
    ASSERT_EQ(in_patch(UPDTBootImageBackup), 0);
    const std::string backup = std::string(kVolume) + "/kestb@ckup";
    EXPECT_EQ(sb().read(backup + "/zImage"), "old zImage");
    EXPECT_EQ(sb().read(backup + "/rd.gz"), "old rd.gz");

    sb().image_write(kBoot, "/zImage", "replaced");
    EXPECT_EQ(in_patch(UPDTBootImageRestore), 0);
    EXPECT_EQ(sb().image_read(kBoot, "/zImage"), "old zImage");
    EXPECT_FALSE(sb().exists("/tmp/ran")) << "the volume's name ran a command";
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

TEST_F(BootFileVolume, AFailedCopyLogsTheVolumeQuoted) {
    EXPECT_EQ(in_patch([] {
                  ::unlink("/tmp/bootmnt/rd.gz");
                  return UPDTBootImageBackup();
              }),
              -1);
    EXPECT_EQ(messages(), std::vector<std::string>{"boot_image_backup:N fail to backup images. cp -f /tmp/bootmnt/rd.gz "
                                                   "'/v 1;it'\\''s$(touch /tmp/ran)/kestb@ckup'"});
    EXPECT_FALSE(sb().exists("/tmp/ran"));
}
