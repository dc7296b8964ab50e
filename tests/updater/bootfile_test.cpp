// The boot-file table and the settings the boot-file steps read.
#include <gtest/gtest.h>

#include <string>

#include "updt.h"

// Get must write the count even before any fill: it starts at -1 and the expectation is 0.
TEST(BootFileTable, FillsTheEightRowsInOrder) {
    int count = -1;
    UPDTBootPatchInfoGet(&count);
    EXPECT_EQ(count, 0);
    // Fill returns the number of rows it wrote, the same count Get reports afterwards.
    EXPECT_EQ(UPDTBootPatchInfoFill(), 8);
    const UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
    ASSERT_EQ(count, 8);
    std::string got;
    for (int i = 0; i < count; ++i)
        got += std::string(rows[i].part) + "," + rows[i].file + "," + std::to_string(rows[i].required) + ";";
    // Each row is rendered as "part,file,required;", so one comparison checks every name, file
    // name and flag in table order.
    EXPECT_EQ(got,
              "zImage,zImage,1;rd.gz,rd.gz,1;vendor,vender,0;grub_cksum.kest,grub_cksum.kest,1;"
              "hda1.tgz,hda1.tgz,0;updater,updater,0;VERSION,VERSION,0;checksum.kest,checksum.kest,0;");
    // Refilling starts every row afresh.
    UPDTBootPatchInfoGet(nullptr)[0].fneedupdate = 1;
    UPDTBootPatchInfoGet(nullptr)[0].datalen = 7;
    UPDTBootPatchInfoFill();
    // The pointer taken before the refill still sees the reset values, so Get hands back the same
    // storage each time.
    EXPECT_EQ(rows[0].fneedupdate, 0);
    EXPECT_EQ(rows[0].datalen, 0u);
}

TEST(BootFileTable, VolumeIsAtMost31Characters) {
    EXPECT_STREQ(UPDTBootVolumeGet(), "/volume1");
    // One slash plus 30 characters makes 31, the longest volume accepted.
    const std::string longest = "/" + std::string(30, 'v');
    EXPECT_EQ(UPDTBootVolumeSet(longest.c_str()), 0);
    EXPECT_EQ(UPDTBootVolumeGet(), longest);
    const std::string too_long = longest + "v";
    // Null, empty and a 32-character path are each refused with -1, and the volume set before
    // stays in place.
    for (const char *bad : {static_cast<const char *>(nullptr), "", too_long.c_str()}) {
        EXPECT_EQ(UPDTBootVolumeSet(bad), -1);
        EXPECT_EQ(UPDTBootVolumeGet(), longest);
    }
}
