// Marvell SoC back end: the controller's vendor SCSI command.
#include <errno.h>
#include <scsi/scsi_ioctl.h>

#include <cstdint>
#include <cstring>

#include "kestdiag.hpp"
#include "smart_internal.h"

namespace {

// The request block: lengths in and out, then the command area, which also
// carries the answer.
struct MarvellBlock {
    uint32_t inLength;
    uint32_t outLength;
    unsigned char area[540];
};
// The request passes the block raw, so its layout must be two 4-byte lengths and then the 540-byte
// area, 548 bytes with no padding.
static_assert(sizeof(MarvellBlock) == 548);
static_assert(offsetof(MarvellBlock, area) == 8);

// Offsets within the area of the ATA register bytes; data that comes back also starts at kCommand.
constexpr int kCommand = 6, kLbaLow = 7, kFeature = 8, kCount = 9;

}  // namespace

extern "C" KLIB_API int KESTSmartMarvellCommand(int fd, KEST_SMART_CMD cmd, char *data) noexcept {
    using kest::smart::g_ioctl;
    if (cmd == KEST_SMART_CMD_PROBE) {
        // A probe sends the request with no block; a 0 return or EINVAL both count as success, and
        // any other error fails.
        if (g_ioctl(fd, SCSI_IOCTL_SEND_COMMAND, nullptr) == 0 || errno == EINVAL) return 0;
        KEST_LOG_ERR("marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
        return -1;
    }
    MarvellBlock block{};
    // Both lengths are the full area size, 540.
    block.inLength = sizeof block.area;
    block.outLength = sizeof block.area;
    unsigned char *a = block.area;
    a[0] = 0x0C;
    a[4] = 0x06;
    bool dataIn = false;
    if (cmd == KEST_SMART_CMD_IDLE) {
        // IDLE carries the caller's timer byte as its count.
        if (data == nullptr) return -1;
        a[kCommand] = 0xE3;
        a[kCount] = static_cast<unsigned char>(data[0]);
    } else {
        kest::smart::AtaTaskfile ata{};
        if (!kest::smart::ata_taskfile_for(cmd, ata)) return -1;
        a[kCommand] = ata.command;
        a[kFeature] = ata.feature;
        a[kLbaLow] = ata.lbaLow;
        a[kCount] = ata.count;
        dataIn = ata.dataIn;
    }
    // CHECK POWER MODE gives its answer in the count byte, so it needs a buffer even though it
    // moves no data.
    const bool needsData = dataIn || cmd == KEST_SMART_CMD_CHECK_POWER_MODE;
    if (data == nullptr && needsData) return -1;
    if (g_ioctl(fd, SCSI_IOCTL_SEND_COMMAND, &block) != 0) {
        KEST_LOG_ERR("marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
        return -1;
    }
    if (cmd == KEST_SMART_CMD_CHECK_POWER_MODE) {
        // The power mode is read back from the count byte that the request rewrote in the area.
        data[0] = static_cast<char>(a[kCount]);
    } else if (dataIn) {
        // Data-in commands copy KEST_SMART_PAGE_SIZE bytes that start at the command byte, offset
        // 6 of the area.
        std::memcpy(data, a + kCommand, KEST_SMART_PAGE_SIZE);
    }
    return 0;
}
