// Plain ATA back end: the kernel's drive-command request.
#include <errno.h>
#include <linux/hdreg.h>

#include <cstdint>
#include <cstring>

#include "kestdiag.hpp"
#include "smart_internal.h"

namespace {

struct AtaCommand {
    unsigned char command;
    unsigned char lbaLow;
    unsigned char feature;
    unsigned char count;
    bool dataIn;
};

bool ata_command_for(KEST_SMART_CMD cmd, AtaCommand &out) {
    switch (cmd) {
    case KEST_SMART_CMD_ENABLE: out = {0xB0, 1, 0xD8, 0, false}; return true;
    case KEST_SMART_CMD_READ_VALUES: out = {0xB0, 0, 0xD0, 1, true}; return true;
    case KEST_SMART_CMD_READ_THRESHOLDS: out = {0xB0, 1, 0xD1, 1, true}; return true;
    case KEST_SMART_CMD_READ_LOG: out = {0xB0, 6, 0xD5, 1, true}; return true;
    case KEST_SMART_CMD_CHECK_POWER_MODE: out = {0xE5, 0, 0, 0, false}; return true;
    case KEST_SMART_CMD_STANDBY: out = {0xE0, 0, 0, 0, false}; return true;
    case KEST_SMART_CMD_IDENTIFY: out = {0xEC, 0, 0, 1, true}; return true;
    case KEST_SMART_CMD_IDENTIFY_PACKET: out = {0xA1, 0, 0, 1, true}; return true;
    default: return false;
    }
}

}  // namespace

extern "C" KLIB_API int KESTSmartAtaCommand(int fd, KEST_SMART_CMD cmd, char *data) {
    using kest::smart::g_ioctl;
    if (cmd == KEST_SMART_CMD_PROBE) {
        if (g_ioctl(fd, HDIO_DRIVE_CMD, nullptr) == 0 || errno == EINVAL) return 0;
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    AtaCommand ata{};
    if (!ata_command_for(cmd, ata)) return -1;
    if (data == nullptr && (ata.dataIn || cmd == KEST_SMART_CMD_CHECK_POWER_MODE)) return -1;

    if (cmd == KEST_SMART_CMD_IDENTIFY || cmd == KEST_SMART_CMD_IDENTIFY_PACKET) {
        // A packet device answers only IDENTIFY PACKET, and the other way round.
        uint16_t identity[256] = {};
        if (g_ioctl(fd, HDIO_GET_IDENTITY, identity) == 0 && (identity[0] & 0x8000)) {
            ata.command = (cmd == KEST_SMART_CMD_IDENTIFY) ? 0xA1 : 0xEC;
        }
    }

    unsigned char buf[4 + KEST_SMART_PAGE_SIZE] = {};
    buf[0] = ata.command;
    buf[1] = ata.lbaLow;
    buf[2] = ata.feature;
    buf[3] = ata.count;
    if (g_ioctl(fd, HDIO_DRIVE_CMD, buf) != 0) {
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    if (cmd == KEST_SMART_CMD_CHECK_POWER_MODE) {
        data[0] = static_cast<char>(buf[2]);
    } else if (ata.dataIn) {
        std::memcpy(data, buf + 4, KEST_SMART_PAGE_SIZE);
    }
    return 0;
}
