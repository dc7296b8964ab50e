/*
 * Decides whether the system partition can hold the unpacked size plus 10240 KB, returning 1 or 0.
 * With RAID support the capacity is the byte size of /dev/md0 divided by 1024. Without it, the
 * capacity is partition 1's sector count halved, or a fixed value when UPDTSysPartitionIsOldLayout
 * accepts that count.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <climits>
#include <cstdint>

#include "steps/analysis_internal.h"
#include "kestpartition.h"

using namespace kest::updt;

namespace {

const char kRaidSystemDevice[] = "/dev/md0";
constexpr unsigned long kOldLayoutCapacityKB = 361431;

// The system partition's capacity in KB; false when it cannot be measured.
bool capacity_kb(unsigned long *capacity) {
    if (KLIBCConfSupportRaid()) {
        UniqueFd fd(::open(kRaidSystemDevice, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            KEST_LOG_ERR("Failed to open [%s]", kRaidSystemDevice);
            return false;
        }
        uint64_t bytes = 0;
        if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
            KEST_LOG_ERR("Failed to ioctl get size [BLKGETSIZE64]");
            return false;
        }
        *capacity = static_cast<uint32_t>(bytes / 1024);
        return true;
    }
    unsigned long long start = 0;
    int id = 0;
    const long long sectors = RCPartitionConfigs(1, "/dev/hda", &start, &id);
    if (sectors < 0) {
        KEST_LOG_ERR("RCPartitionConfigs(/dev/hda1) failed");
        return false;
    }
    *capacity = UPDTSysPartitionIsOldLayout(sectors) ? kOldLayoutCapacityKB
                                                     : static_cast<unsigned long>(sectors / 2);
    return true;
}

}  // namespace

extern "C" int UPDTSysPartitionSpaceCheck(int64_t llExtractKB) noexcept {
    unsigned long capacity = 0;
    // A capacity that cannot be measured counts as insufficient.
    if (!capacity_kb(&capacity)) return 0;
    // The size comes from the patch: one too large to add to is too large.
    long long need = 0;
    // An overflowing sum is clamped to LLONG_MAX, which no capacity reaches, so the check fails.
    if (__builtin_add_overflow(static_cast<long long>(llExtractKB), 10240LL, &need)) need = LLONG_MAX;
    // For example, an extract size of 400000 gives a need of 410240, and a capacity of 361431 then
    // fails. A need of zero or less always passes.
    if (need > 0 && static_cast<unsigned long long>(need) > capacity) {
        KEST_LOG_ERR("System Partition is not sufficient. (%lu < %lld)", capacity, need);
        return 0;
    }
    return 1;
}
