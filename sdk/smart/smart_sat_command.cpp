// SCSI-ATA translation back end: ATA PASS-THROUGH(16) through SG_IO.
#include <scsi/sg.h>

#include <cstring>

#include "kestdiag.hpp"
#include "smart_internal.h"

namespace {

// The SG_IO timeout in milliseconds, 20 seconds.
constexpr unsigned kSatTimeoutMs = 20000;

}  // namespace

extern "C" KLIB_API int KESTSmartSatCommand(int fd, KEST_SMART_CMD cmd, char *data) noexcept {
    // A probe succeeds here without touching the device.
    if (cmd == KEST_SMART_CMD_PROBE) return 0;
    kest::smart::AtaTaskfile sat{};
    if (!kest::smart::ata_taskfile_for(cmd, sat)) {
        KEST_LOG_ERR("unknown command:%d \n", cmd);
        return -1;
    }
    if (data == nullptr && (sat.dataIn || cmd == KEST_SMART_CMD_CHECK_POWER_MODE)) return -1;

    unsigned char cdb[16] = {};
    cdb[0] = 0x85;
    // Byte 1 holds the protocol shifted left by one: 4 (PIO data-in) when data comes back, else 3
    // (non-data).
    cdb[1] = static_cast<unsigned char>((sat.dataIn ? 4 : 3) << 1);
    cdb[2] = 0x0C;
    if (sat.dataIn) cdb[2] |= 2;
    // 0x20 sets CK_COND, so the device's registers come back in the sense data, where the count is
    // read below.
    if (cmd == KEST_SMART_CMD_CHECK_POWER_MODE) cdb[2] |= 0x20;
    cdb[4] = sat.feature;
    cdb[6] = sat.count;
    cdb[8] = sat.lbaLow;
    // For command 0xB0, LBA mid and high get 0x4F and 0xC2, the values the ATA SMART command set
    // requires.
    if (sat.command == 0xB0) {
        cdb[10] = 0x4F;
        cdb[12] = 0xC2;
    }
    cdb[14] = sat.command;

    unsigned char sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = sizeof cdb;
    io.mx_sb_len = sizeof sense;
    io.cmdp = cdb;
    io.sbp = sense;
    io.timeout = kSatTimeoutMs;
    if (sat.dataIn) {
        // The page is zeroed first, so a short transfer leaves zeros instead of old bytes.
        std::memset(data, 0, KEST_SMART_PAGE_SIZE);
        io.dxfer_direction = SG_DXFER_FROM_DEV;
        io.dxfer_len = KEST_SMART_PAGE_SIZE;
        io.dxferp = data;
    } else {
        io.dxfer_direction = SG_DXFER_NONE;
    }
    if (kest::smart::g_ioctl(fd, SG_IO, &io) != 0) {
        KEST_LOG_ERR("sat ioctl HDIO_DRIVE_CMD error \n");
        return -1;
    }
    // The count comes back in the ATA status-return descriptor of the sense.
    if (cmd == KEST_SMART_CMD_CHECK_POWER_MODE && io.sb_len_wr > 0) {
        // The count is taken only when sense data was written; otherwise data[0] keeps what the
        // caller had there.
        data[0] = static_cast<char>(sense[13]);
    }
    return 0;
}
