// Plain ATA back end: the kernel's drive-command request.
#include <errno.h>
#include <linux/hdreg.h>

#include <cstdint>
#include <cstring>

#include "kestdiag.hpp"
#include "smart_internal.h"

// Sends one command through HDIO_DRIVE_CMD. The buffer holds a 4-byte header of command, sector
// number, feature and count, followed by the page. Returns 0 or -1, and only a failed request sets
// the I/O error.
extern "C" KLIB_API int KESTSmartAtaCommand(int fd, KEST_SMART_CMD cmd, char *data) noexcept {
    using kest::smart::g_ioctl;
    if (cmd == KEST_SMART_CMD_PROBE) {
        // A request answered with EINVAL still counts as a usable path.
        if (g_ioctl(fd, HDIO_DRIVE_CMD, nullptr) == 0 || errno == EINVAL) return 0;
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    kest::smart::AtaTaskfile ata{};
    // Idle and unknown commands have no fixed registers, so they fail here without a request.
    if (!kest::smart::ata_taskfile_for(cmd, ata)) return -1;
    if (data == nullptr && (ata.dataIn || cmd == KEST_SMART_CMD_CHECK_POWER_MODE)) return -1;

    if (cmd == KEST_SMART_CMD_IDENTIFY || cmd == KEST_SMART_CMD_IDENTIFY_PACKET) {
        // A packet device answers only IDENTIFY PACKET, and the other way round.
        uint16_t identity[256] = {};
        // Bit 15 of identify word 0 marks a packet device.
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
        // After the request, buf[2] holds the returned sector count, which is the drive's power
        // mode.
        data[0] = static_cast<char>(buf[2]);
    } else if (ata.dataIn) {
        std::memcpy(data, buf + 4, KEST_SMART_PAGE_SIZE);
    }
    return 0;
}
