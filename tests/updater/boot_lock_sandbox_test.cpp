// The boot-partition lock: the boot semaphore, the install flag and the
// mount on /tmp/bootmnt, on loop-backed boot partitions in the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "sandbox_fixture.hpp"
#include "tmp_plant.hpp"
#include "updt.h"
#include "kestrun.hpp"

using kest::appliance::SandboxTest;

// Adds nothing to the sandbox fixture.
class BootLockSandbox : public SandboxTest {};

namespace {

const char *const kFlag = "/proc/sys/kernel/kest_install_flag";

// Value of the boot semaphore, -1 when there is no set.
int sem_value() {
    int id = ::semget(KEST_BOOT_SEM_KEY, 1, 0);
    return id < 0 ? -1 : ::semctl(id, 0, GETVAL);
}

// "<missing>" never equals any value the tests compare against, so an absent file fails the check.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    if (!in) return "<missing>";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Two forked children append to /tmp/order through this helper, and O_APPEND writes each line at
// the current end of the file.
void append(const char *path, const char *text) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
        (void)!::write(fd, text, std::char_traits<char>::length(text));
        ::close(fd);
    }
}

// The spaces around the path match only the mount-point field, so a longer path sharing the prefix
// does not count.
bool mounted_at(const std::string &where) {
    return slurp("/proc/mounts").find(" " + where + " ") != std::string::npos;
}

bool exited_zero(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Group 1 is the device and group 2 the errno number.
const std::regex kMountFailed(R"(boot_lock\(\d+\): failed to mount boot device (\S+) /tmp/bootmnt \(errno:(\d+)\))");

}  // namespace

struct PartitionCase {
    const char *device;
    int (*unlock)();
    int (*lock)();
};

// Both partitions are created before any call. While unlocked, the install flag is "1" and the
// semaphore is 0. Lock unmounts and restores "0" and 1. The ramdisk written through the mount must
// be found in the device image afterwards.
TEST_F(BootLockSandbox, UnlockMountsTheBootPartitionsAndLockGivesEverythingBack) {
    for (PartitionCase c : {PartitionCase{"/dev/kestboot2", KESTBootPartitionUnlock, KESTBootPartitionLock},
                            PartitionCase{"/dev/kestboot1", KESTBootFactoryPartitionUnlock,
                                          KESTBootFactoryPartitionLock}}) {
        SCOPED_TRACE(c.device);
        sb().ext2(c.device, 8u << 20);
        sb().image_write(c.device, "/zImage", std::string("kernel of ") + c.device);
    }
    sb().kernel_file("kest_install_flag", "0");
    for (PartitionCase c : {PartitionCase{"/dev/kestboot2", KESTBootPartitionUnlock, KESTBootPartitionLock},
                            PartitionCase{"/dev/kestboot1", KESTBootFactoryPartitionUnlock,
                                          KESTBootFactoryPartitionLock}}) {
        SCOPED_TRACE(c.device);
        auto r = sb().call([&] {
            if (c.unlock() != 0) return 1;
            if (slurp("/tmp/bootmnt/zImage") != std::string("kernel of ") + c.device) return 2;
            append("/tmp/bootmnt/rd.gz", "ramdisk");
            if (slurp(kFlag) != "1") return 3;
            if (sem_value() != 0) return 4;
            if (c.lock() != 0) return 5;
            if (mounted_at("/tmp/bootmnt")) return 6;
            if (slurp(kFlag) != "0") return 7;
            if (sem_value() != 1) return 8;
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(sb().image_read(c.device, "/rd.gz"), "ramdisk");
    }
    EXPECT_TRUE(sb().log_texts().empty());
}

// A signals through the pipe only after entering, and B is forked only then. B's unlock therefore
// has to wait out A's 300 ms hold, and the order file must read A in, A out, B in.
TEST_F(BootLockSandbox, ASecondUnlockWaitsUntilTheFirstHolderLocks) {
    sb().ext2("/dev/kestboot2", 8u << 20);
    sb().kernel_file("kest_install_flag", "0");
    auto r = sb().call([] {
        int ready[2];
        if (::pipe(ready) != 0) return 1;
        pid_t a = ::fork();
        if (a == 0) {
            if (KESTBootPartitionUnlock() != 0) kest::exit_child(1);
            append("/tmp/order", "A in\n");
            (void)!::write(ready[1], "x", 1);
            ::usleep(300 * 1000);
            append("/tmp/order", "A out\n");
            KESTBootPartitionLock();
            kest::exit_child(0);
        }
        char x;
        if (::read(ready[0], &x, 1) != 1) return 2;
        pid_t b = ::fork();
        if (b == 0) {
            if (KESTBootPartitionUnlock() != 0) kest::exit_child(1);
            append("/tmp/order", "B in\n");
            KESTBootPartitionLock();
            kest::exit_child(0);
        }
        if (!exited_zero(a) || !exited_zero(b)) return 3;
        return sem_value() == 1 ? 0 : 4;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/tmp/order"), "A in\nA out\nB in\n");
    EXPECT_EQ(sb().read(kFlag), "0");
}

// The holder dies by SIGKILL without ever calling lock, and the semaphore must read 1 afterwards.
TEST_F(BootLockSandbox, AHolderThatDiesLeavesTheSemaphoreFree) {
    sb().ext2("/dev/kestboot2", 8u << 20);
    sb().kernel_file("kest_install_flag", "0");
    auto r = sb().call([] {
        pid_t holder = ::fork();
        if (holder == 0) {
            if (KESTBootPartitionUnlock() != 0) kest::exit_child(1);
            ::raise(SIGKILL);
            kest::exit_child(2);
        }
        int status = 0;
        if (::waitpid(holder, &status, 0) != holder || !WIFSIGNALED(status)) return 1;
        return sem_value();
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 1);
}

// Release returns 1, resets the flag and frees the semaphore. The later lock returns 0 without
// raising the value to 2.
TEST_F(BootLockSandbox, ReleaseAfterUnlockPostsTheSemaphoreOnlyOnce) {
    sb().ext2("/dev/kestboot2", 8u << 20);
    sb().kernel_file("kest_install_flag", "0");
    auto r = sb().call([] {
        if (KESTBootPartitionUnlock() != 0) return 1;
        if (KESTBootInstallFlagRelease() != 1) return 2;
        if (slurp(kFlag) != "0" || sem_value() != 1) return 3;
        if (KESTBootPartitionLock() != 0) return 4;
        return sem_value() == 1 ? 0 : 5;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

// Zeroing the first 8 KB wipes the ext2 superblock. Unlock fails with the flag and semaphore
// restored, and the log's errno 19 shows a second, vfat attempt. The factory device was never
// created and fails the same way.
TEST_F(BootLockSandbox, ANonExt2PartitionIsTriedAsVfatAndTheFailureReported) {
    sb().ext2("/dev/kestboot2", 8u << 20);
    // No ext2 superblock any more; vfat is not in this kernel (ENODEV).
    auto dd = sb().run({"/bin/dd", "if=/dev/zero", "of=/dev/kestboot2", "bs=1024", "count=8",
                        "conv=notrunc"});
    ASSERT_TRUE(dd.exited && dd.exit_code == 0) << dd.err;
    sb().kernel_file("kest_install_flag", "0");
    auto r = sb().call([] {
        if (KESTBootPartitionUnlock() != -1) return 1;
        if (slurp(kFlag) != "0" || sem_value() != 1) return 2;
        // A missing device fails the same way.
        if (KESTBootFactoryPartitionUnlock() != -1) return 3;
        return sem_value() == 1 ? 0 : 4;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    auto texts = sb().log_texts();
    ASSERT_EQ(texts.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(texts[0], m, kMountFailed)) << texts[0];
    EXPECT_EQ(m[1], "/dev/kestboot2");
    EXPECT_EQ(m[2], "19");  // ext2 alone would have said EINVAL (22)
    ASSERT_TRUE(std::regex_match(texts[1], m, kMountFailed)) << texts[1];
    EXPECT_EQ(m[1], "/dev/kestboot1");
}

// Holding the block device open with O_EXCL makes the ext2 mount fail. Unlock returns -1 and
// restores the flag and semaphore, with nothing logged.
TEST_F(BootLockSandbox, ABusyDeviceFailsWithoutTryingVfatOrLogging) {
    sb().ext2("/dev/kestboot2", 8u << 20);
    sb().kernel_file("kest_install_flag", "0");
    auto r = sb().call([] {
        // An exclusive opener makes the ext2 mount fail with EBUSY.
        int excl = ::open("/dev/kestboot2", O_RDONLY | O_EXCL);
        if (excl < 0) return 1;
        int rc = KESTBootPartitionUnlock();
        ::close(excl);
        if (rc != -1) return 2;
        return slurp(kFlag) == "0" && sem_value() == 1 ? 0 : 3;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().log_texts().empty());
}

// Whatever holds the mount point's name and is not root's directory goes
// (a link without being followed, a full directory moved aside whole), and
// the partition is mounted on a directory root made.
TEST_F(BootLockSandbox, AMountPointSomeoneElsePlantedIsMadeAgain) {
    using kest::updt::testing::Plant;
    sb().ext2("/dev/kestboot2", 8u << 20);
    sb().image_write("/dev/kestboot2", "/zImage", "k");
    sb().kernel_file("kest_install_flag", "0");
    // Each plant at /tmp/bootmnt points at /etc. /etc must not end up mounted, and the zImage must
    // be read through a fresh root-owned 0777 directory. The mount point is removed before the
    // next kind is planted.
    for (Plant p : {Plant::kLink, Plant::kDirectory, Plant::kFullDirectory}) {
        SCOPED_TRACE(kest::updt::testing::plant_name(p));
        ASSERT_NO_FATAL_FAILURE(kest::updt::testing::plant(sb(), "/tmp/bootmnt", p, "/etc"));
        auto r = sb().call([] {
            if (KESTBootPartitionUnlock() != 0) return 1;
            if (mounted_at("/etc") || slurp("/tmp/bootmnt/zImage") != "k") return 2;
            if (KESTBootPartitionLock() != 0) return 3;
            return sem_value() == 1 && slurp(kFlag) == "0" ? 0 : 4;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        kest::updt::testing::expect_roots(sb(), "/tmp/bootmnt", S_IFDIR, 0777);
        if (p == Plant::kFullDirectory) kest::updt::testing::expect_moved_aside(sb(), "/tmp/bootmnt");
        sb().remove("/tmp/bootmnt");
    }
    EXPECT_TRUE(sb().log_texts().empty());
}

// With no install flag file, unlock still mounts the partition but hands the semaphore straight
// back at 1. It logs a single open failure.
TEST_F(BootLockSandbox, WithoutAnInstallFlagTheSemaphoreIsGivenBackAndThePartitionStillMounted) {
    sb().ext2("/dev/kestboot2", 8u << 20);
    sb().image_write("/dev/kestboot2", "/zImage", "k");
    auto r = sb().call([] {
        if (KESTBootPartitionUnlock() != 0) return 1;
        if (slurp("/tmp/bootmnt/zImage") != "k") return 2;
        if (sem_value() != 1) return 3;
        if (KESTBootPartitionLock() != 0) return 4;
        return sem_value() == 1 ? 0 : 5;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    auto texts = sb().log_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        texts[0], std::regex(R"(boot_lock\(\d+\): failed to open /proc/sys/kernel/kest_install_flag)")))
        << texts[0];
}

// A null pointer returns 0 and creates no set. The first real get creates it free at 1 and returns
// 1. A later get returns the same id and leaves a taken value at 0, and post brings it back to 1.
TEST_F(BootLockSandbox, SemaphoreSetIsCreatedFreeOnceAndThenOnlyOpened) {
    auto r = sb().call([] {
        if (KESTBootSemGet(nullptr) != 0) return 1;
        if (sem_value() != -1) return 2;
        int id = -1, again = -1;
        if (KESTBootSemGet(&id) != 1 || sem_value() != 1) return 3;
        struct sembuf take {0, -1, 0};
        if (::semop(id, &take, 1) != 0) return 4;
        if (KESTBootSemGet(&again) != 1 || again != id) return 5;
        if (sem_value() != 0) return 6;  // opening never resets it
        if (KESTBootSemPost() != 1) return 7;
        return sem_value() == 1 ? 0 : 8;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // Called in the test process itself rather than in a sandboxed child, and expected to return
    // 1.
    EXPECT_EQ(KESTBootPartitionExist(), 1);
}
