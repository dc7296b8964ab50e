// Partition-number and partition-name helpers of disk paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestcore.h"
#include "kestdisk.h"

namespace {

// Each row gives the path, the number KESTDiskPartitionNumGet should return and the disk part it
// writes. "/dev/md0p1" shows that a digit inside the disk part stays there. "/dev/sdb2x" shows
// that characters after the number are dropped from both results.
TEST(DiskPartitionNum, SplitsDiskPartAndNumber) {
    struct {
        const char *path;
        int number;
        const char *disk;
    } cases[] = {
        {"/dev/sda3", 3, "/dev/sda"},
        {"sdc5", 5, "sdc"},
        {"/dev/sda", 0, "/dev/sda"},
        {"/dev/sda10", 10, "/dev/sda"},
        {"/dev/md0", 0, "/dev/md0"},  // a 0 belongs to the disk part
        {"/dev/md0p1", 1, "/dev/md0p"},
        {"/dev/sdb2x", 2, "/dev/sdb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The buffer is zeroed so that a call which wrote nothing would show as an empty string
        // rather than old bytes.
        char disk[32] = {};
        EXPECT_EQ(KESTDiskPartitionNumGet(c.path, disk, sizeof disk), c.number);
        EXPECT_STREQ(disk, c.disk);
    }
}

TEST(DiskPartitionNum, RefusesWhatItCannotSplitFaithfully) {
    char disk[32];
    EXPECT_EQ(KESTDiskPartitionNumGet("", disk, sizeof disk), -1);
    EXPECT_EQ(KESTDiskPartitionNumGet("3", disk, sizeof disk), -1);
    EXPECT_EQ(KESTDiskPartitionNumGet(nullptr, disk, sizeof disk), -1);
    // Only the code of the last refused call, the null path, is checked here: an invalid argument.
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KESTDiskPartitionNumGet("/dev/sda1", nullptr, 8), -1);
    EXPECT_EQ(KESTDiskPartitionNumGet("/dev/sda1", disk, 0), -1);
    // A number too long for an int is refused rather than returned as a wrapped value.
    EXPECT_EQ(KESTDiskPartitionNumGet("/dev/sda99999999999", disk, sizeof disk), -1);
    // A disk part cut to the buffer would name another device as a whole
    // disk: "/dev/sda" fits 9 bytes, not 8.
    char small[9];
    EXPECT_EQ(KESTDiskPartitionNumGet("/dev/sda3", small, sizeof small), 3);
    EXPECT_EQ(KESTDiskPartitionNumGet("/dev/sda3", small, 8), -1);
    // A buffer too short for the disk part gives its own code, distinct from the invalid-argument
    // code above.
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
}

// Unlike KESTDiskPartitionNumGet, this call drops the 0 of "/dev/md0" and gives "/dev/md".
TEST(DiskPartitionNum, RemoveCutsAtTheFirstDigit) {
    struct {
        const char *path;
        const char *disk;
    } cases[] = {
        {"/dev/sda3", "/dev/sda"}, {"sdq", "sdq"}, {"/dev/md0", "/dev/md"}, {"/dev/sdb12", "/dev/sdb"}};
    for (const auto &c : cases) {
        char disk[32];
        EXPECT_EQ(KESTDiskPartitionNumRemove(c.path, disk, sizeof disk), 0) << c.path;
        EXPECT_STREQ(disk, c.disk);
    }
    // The buffer must hold the whole path, whatever is cut.
    char disk[10];
    // "/dev/sda3" is 9 characters, so 10 bytes with its terminator is the least that is accepted,
    // even though only 8 characters are written.
    EXPECT_EQ(KESTDiskPartitionNumRemove("/dev/sda3", disk, 10), 0);
    EXPECT_EQ(KESTDiskPartitionNumRemove("/dev/sda3", disk, 9), -1);
    // Too short a buffer counts here as an invalid argument, not as a buffer too small.
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KESTDiskPartitionNumRemove(nullptr, disk, 10), -1);
    EXPECT_EQ(KESTDiskPartitionNumRemove("/dev/sda3", disk, 0), -1);
}

// The name is the text after "/dev/" followed by the number, and the path puts "/dev/" in front of
// that name: "sdb" with 1 gives "sdb1" and "/dev/sdb1".
TEST(DiskPartitionName, BuildsNamesAndPaths) {
    struct {
        const char *disk;
        int n;
        const char *name;
        const char *path;
    } cases[] = {
        {"/dev/sda", 3, "sda3", "/dev/sda3"},
        {"sdb", 1, "sdb1", "/dev/sdb1"},
        {"/dev/md", 2, "md2", "/dev/md2"},
        {"/dev", 1, "/dev1", "/dev//dev1"},  // nothing after "/dev": nothing to skip
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.disk);
        char out[32] = {};
        EXPECT_EQ(KESTDiskDevicePartitionNameGet(c.disk, c.n, out, sizeof out), 0);
        EXPECT_STREQ(out, c.name);
        EXPECT_EQ(KESTDiskDevicePartitionPathGet(c.disk, c.n, out, sizeof out), 0);
        EXPECT_STREQ(out, c.path);
    }
}

TEST(DiskPartitionName, RefusesBootDevicesBadArgumentsAndCutNames) {
    char out[32];
    // The boot device is refused in both forms, with and without "/dev/".
    EXPECT_EQ(KESTDiskDevicePartitionNameGet("/dev/kestboot", 1, out, sizeof out), -1);
    EXPECT_EQ(KESTDiskDevicePartitionPathGet("kestboot", 2, out, sizeof out), -1);
    EXPECT_EQ(KESTDiskDevicePartitionNameGet(nullptr, 1, out, sizeof out), -1);
    EXPECT_EQ(KESTDiskDevicePartitionNameGet("/dev/sda", 1, nullptr, 8), -1);
    EXPECT_EQ(KESTDiskDevicePartitionNameGet("/dev/sda", 1, out, 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // "sda12" cut to "sda1" would be another partition.
    EXPECT_EQ(KESTDiskDevicePartitionNameGet("/dev/sda", 12, out, 6), 0);
    // Six bytes hold the five characters of "sda12" and the terminator; five bytes fail rather
    // than cut the name.
    EXPECT_STREQ(out, "sda12");
    EXPECT_EQ(KESTDiskDevicePartitionNameGet("/dev/sda", 12, out, 5), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
    // "/dev/sda1" needs 10 bytes with its terminator, and 9 fail just as a short buffer does for
    // the name.
    EXPECT_EQ(KESTDiskDevicePartitionPathGet("/dev/sda", 1, out, 10), 0);
    EXPECT_STREQ(out, "/dev/sda1");
    EXPECT_EQ(KESTDiskDevicePartitionPathGet("/dev/sda", 1, out, 9), -1);
}

// Types 0 to 9 map to container bits 1, 8, 2, 4 and 32, or to -1 where there is none; an
// out-of-range -1 also gives -1.
TEST(DiskPortType, ContainerBits) {
    const int expected[] = {-1, 1, 8, 2, 4, -1, -1, 32, -1, -1};
    for (int type = 0; type < 10; ++type) EXPECT_EQ(KESTDiskPortTypeToContainer(type), expected[type]) << type;
    EXPECT_EQ(KESTDiskPortTypeToContainer(-1), -1);
}

}  // namespace
