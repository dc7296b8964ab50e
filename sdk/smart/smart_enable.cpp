// Switches S.M.A.R.T. on.
#include <cstring>

#include "kestdiag.hpp"
#include "smart_internal.h"

namespace kest::smart {

// Reads the current and the changeable mode data, copies the first 64 bytes of the current data,
// edits the informational-exceptions page, and sends the result back by mode select. Returns 0 or
// -1.
int scsi_enable(KEST_SMART_INTERFACE iface, int fd) {
    char current[KEST_SMART_PAGE_SIZE] = {};
    char changeable[KEST_SMART_PAGE_SIZE] = {};
    if (iface(fd, KEST_SMART_SAS_MODE_SENSE_CURRENT, current) != 0) {
        KEST_LOG_ERR("sas_command_interface SCSI_MOD_SENSE_CURRENT failed.");
        return -1;
    }
    if (iface(fd, KEST_SMART_SAS_MODE_SENSE_CHANGABLE, changeable) != 0) {
        KEST_LOG_ERR("sas_command_interface SCSI_MOD_SENSE_CHANGABLE failed.");
        return -1;
    }
    constexpr int kSelectSize = 64;
    const auto *cur = reinterpret_cast<const unsigned char *>(current);
    const auto *chg = reinterpret_cast<const unsigned char *>(changeable);
    unsigned char select[KEST_SMART_PAGE_SIZE] = {};
    std::memcpy(select, cur, kSelectSize);
    select[2] &= static_cast<unsigned char>(~0x10);

    // The informational-exceptions page follows the block descriptors; a
    // descriptor length that puts it past the copied data cannot be edited.
    const int page = 4 + select[3];
    // Example: select[3] = 8 puts the page at 12, and bytes 12 to 23 lie within 64. With select[3]
    // = 56 the page would end at 72, so -1 is returned.
    if (page + 12 > kSelectSize) return -1;
    unsigned char *p = select + page;
    // When byte 2 has any changeable bit, only its current 0x10 bit is kept; otherwise it is set
    // to 0x10.
    p[2] = chg[page + 2] ? static_cast<unsigned char>(cur[page + 2] & 0x10) : 0x10;
    p[3] = 6;
    for (int i = 4; i <= 10; ++i) p[i] = 0;
    p[11] = 1;
    // Every byte that the changeable mask marks as fixed goes back to its current value, so mode
    // select is asked to change only bytes the drive allows.
    for (int i = 3; i <= 11; ++i) {
        if (chg[page + i] == 0) p[i] = cur[page + i];
    }
    if (iface(fd, KEST_SMART_SAS_MODE_SELECT, reinterpret_cast<char *>(select)) != 0) {
        KEST_LOG_ERR("sas_command_interface SCSI_MODE_SELECT failed.");
        return -1;
    }
    return 0;
}

// SAS goes through mode select. Every other back end gets the ENABLE command with a scratch page
// whose contents are not used.
int enable(KEST_SMART_INTERFACE iface, int fd) {
    if (iface == sas_command_interface) {
        if (scsi_enable(iface, fd) != 0) {
            KEST_LOG_ERR("ScsiSmartEnable failed.");
            return -1;
        }
        return 0;
    }
    char unused[KEST_SMART_PAGE_SIZE] = {};
    if (iface(fd, KEST_SMART_CMD_ENABLE, unused) != 0) {
        KEST_LOG_ERR("AtaSmartEnable failed.");
        return -1;
    }
    return 0;
}

}  // namespace kest::smart

// The back end is chosen from the path, but the command runs on the caller's fd; neither is
// checked here.
extern "C" KLIB_API int SmartEnable(const char *szDevPath, int fd) noexcept {
    return kest::smart::enable(KESTSmartInterfaceGet(szDevPath), fd);
}
