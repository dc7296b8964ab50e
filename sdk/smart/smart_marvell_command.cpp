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
static_assert(sizeof(MarvellBlock) == 548);
static_assert(offsetof(MarvellBlock, area) == 8);

constexpr int kCommand = 6, kLbaLow = 7, kFeature = 8, kCount = 9;

}  // namespace

extern "C" KLIB_API int KESTSmartMarvellCommand(int fd, KEST_SMART_CMD cmd, char *data) {
    using kest::smart::g_ioctl;
    if (cmd == KEST_SMART_CMD_PROBE) {
        if (g_ioctl(fd, SCSI_IOCTL_SEND_COMMAND, nullptr) == 0 || errno == EINVAL) return 0;
        KEST_LOG_ERR("marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
        return -1;
    }
    MarvellBlock block{};
    block.inLength = sizeof block.area;
    block.outLength = sizeof block.area;
    unsigned char *a = block.area;
    a[0] = 0x0C;
    a[4] = 0x06;
    bool dataIn = false;
    switch (cmd) {
    case KEST_SMART_CMD_ENABLE: a[kCommand] = 0xB0; a[kFeature] = 0xD8; a[kLbaLow] = 1; break;
    case KEST_SMART_CMD_READ_VALUES:
        a[kCommand] = 0xB0; a[kFeature] = 0xD0; a[kCount] = 1; dataIn = true; break;
    case KEST_SMART_CMD_READ_THRESHOLDS:
        a[kCommand] = 0xB0; a[kFeature] = 0xD1; a[kLbaLow] = 1; a[kCount] = 1; dataIn = true; break;
    case KEST_SMART_CMD_READ_LOG:
        a[kCommand] = 0xB0; a[kFeature] = 0xD5; a[kLbaLow] = 6; a[kCount] = 1; dataIn = true; break;
    case KEST_SMART_CMD_CHECK_POWER_MODE: a[kCommand] = 0xE5; break;
    case KEST_SMART_CMD_IDLE:
        if (data == nullptr) return -1;
        a[kCommand] = 0xE3; a[kCount] = static_cast<unsigned char>(data[0]); break;
    case KEST_SMART_CMD_STANDBY: a[kCommand] = 0xE0; break;
    case KEST_SMART_CMD_IDENTIFY: a[kCommand] = 0xEC; a[kCount] = 1; dataIn = true; break;
    case KEST_SMART_CMD_IDENTIFY_PACKET: a[kCommand] = 0xA1; a[kCount] = 1; dataIn = true; break;
    default: return -1;
    }
    const bool needsData = dataIn || cmd == KEST_SMART_CMD_CHECK_POWER_MODE;
    if (data == nullptr && needsData) return -1;
    if (g_ioctl(fd, SCSI_IOCTL_SEND_COMMAND, &block) != 0) {
        KEST_LOG_ERR("marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
        return -1;
    }
    if (cmd == KEST_SMART_CMD_CHECK_POWER_MODE) {
        data[0] = static_cast<char>(a[kCount]);
    } else if (dataIn) {
        std::memcpy(data, a + kCommand, KEST_SMART_PAGE_SIZE);
    }
    return 0;
}
