// Reads a disk's firmware revision and serial number.
#include <fcntl.h>
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestdiag.hpp"
#include "smart_internal.h"

namespace kest::smart {

namespace {

// Copies at most cbOut - 1 bytes and terminates the result, so cbOut must be at least 1. Example:
// len 20 and cbOut 8 copy 7 bytes plus the NUL.
void bounded_copy(char *out, int cbOut, const char *text, size_t len) {
    const size_t n = std::min(len, static_cast<size_t>(cbOut - 1));
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

// Byte 3 of the unit-serial-number page gives the serial's length, starting at byte 4 and capped
// at 508. The revision is the four bytes at offset 32 of the standard inquiry data. Returns -1
// when either request fails.
int sas_firm_and_serial(KEST_SMART_INTERFACE iface, int fd, char *firmware, int cbFirmware,
                        char *serial, int cbSerial) {
    unsigned char page[KEST_SMART_PAGE_SIZE] = {};
    if (iface(fd, KEST_SMART_SAS_INQUIRY_SERIAL, reinterpret_cast<char *>(page)) != 0) return -1;
    bounded_copy(serial, cbSerial, reinterpret_cast<const char *>(page + 4),
                 std::min<size_t>(page[3], sizeof page - 4));
    // Clearing the page keeps leftover serial bytes out of the inquiry answer.
    std::memset(page, 0, sizeof page);
    if (iface(fd, KEST_SMART_SAS_INQUIRY, reinterpret_cast<char *>(page)) != 0) return -1;
    bounded_copy(firmware, cbFirmware, reinterpret_cast<const char *>(page + 32), 4);
    return 0;
}

// chars is capped at 64 and rounded down to even, so each word swaps whole. Example: bytes
// 'B','A','D','C' become "ABCD".
void ata_string_copy(char *out, int cbOut, const unsigned char *words, int chars) {
    char text[64] = {};
    chars = std::min(chars, static_cast<int>(sizeof text)) & ~1;
    for (int i = 0; i < chars; i += 2) {
        text[i] = static_cast<char>(words[i + 1]);
        text[i + 1] = static_cast<char>(words[i]);
    }
    size_t begin = 0, end = std::strlen(text);  // a NUL in the text ends it
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    bounded_copy(out, cbOut, text + begin, end - begin);
}

// For ATA, IDENTIFY is tried first, and IDENTIFY PACKET only when it fails. The serial is taken
// from words 10 to 19 (20 characters) and the firmware from words 23 to 26 (8 characters). SAS
// goes through its own inquiry pages.
int firm_and_serial_read(KEST_SMART_INTERFACE iface, int fd, char *firmware, int cbFirmware,
                         char *serial, int cbSerial) {
    if (iface == sas_command_interface) {
        if (sas_firm_and_serial(iface, fd, firmware, cbFirmware, serial, cbSerial) != 0) {
            KEST_LOG_ERR("sas_command_interface get temp failed.");
            return -1;
        }
        return 0;
    }
    unsigned char id[KEST_SMART_PAGE_SIZE] = {};
    if (iface(fd, KEST_SMART_CMD_IDENTIFY, reinterpret_cast<char *>(id)) != 0 &&
        iface(fd, KEST_SMART_CMD_IDENTIFY_PACKET, reinterpret_cast<char *>(id)) != 0) {
        return -1;
    }
    // Byte 510 0xA5 says the last word holds a checksum of the page.
    if (id[510] == 0xA5 && SmartChecksum(id) != 0) {
        KEST_LOG_BARE(LOG_ERR, "Read identify failed\n");
        return -1;
    }
    ata_string_copy(serial, cbSerial, id + 2 * 10, 20);
    ata_string_copy(firmware, cbFirmware, id + 2 * 23, 8);
    return 0;
}

}  // namespace kest::smart

// S.M.A.R.T. is switched on before every read, and a failure to switch it on fails the whole call.
extern "C" KLIB_API int SmartFirmAndSerialRead(const char *szDevPath, char *szFirmware, int cbFirmware,
                                               char *szSerial, int cbSerial) noexcept {
    using namespace kest::smart;
    if (szDevPath == nullptr || szFirmware == nullptr || szSerial == nullptr || cbFirmware < 8 ||
        cbSerial < 20) {
        KEST_LOG_FN(LOG_ERR, __func__, "bad parameter");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::UniqueFd fd(::open(szDevPath, O_RDONLY | O_NONBLOCK));
    if (!fd) {
        KEST_LOG_FN(LOG_ERR, __func__, "open device %s fail", szDevPath);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const KEST_SMART_INTERFACE iface = KESTSmartInterfaceGet(szDevPath);
    if (enable(iface, fd.get()) != 0) {
        KEST_LOG_FN(LOG_ERR, __func__, "enable smart %s fail", szDevPath);
        return -1;
    }
    if (firm_and_serial_read(iface, fd.get(), szFirmware, cbFirmware, szSerial, cbSerial) != 0) {
        KEST_LOG_FN(LOG_ERR, __func__, "AtaSmartFirmAndSerialRead fail");
        return -1;
    }
    return 0;
}
