// Helpers shared by the S.M.A.R.T. operations. Not installed.
#pragma once

#include <cstddef>

#include "kestcore/error.h"
#include "kestsmart.h"

static_assert(sizeof(KEST_SMART_ATTRIBUTE) == 12);
static_assert(sizeof(KEST_SMART_VALUES) == KEST_SMART_PAGE_SIZE);
static_assert(offsetof(KEST_SMART_VALUES, attributes) == 2);
static_assert(offsetof(KEST_SMART_VALUES, offlineTime) == 364);
static_assert(offsetof(KEST_SMART_VALUES, smartCapability) == 368);
static_assert(offsetof(KEST_SMART_VALUES, checksum) == 511);
static_assert(sizeof(KEST_SMART_THRESHOLDS) == KEST_SMART_PAGE_SIZE);

namespace kest::smart {

// Every device request of the back ends goes through this one call, so that
// tests can see the exact request and answer it without a disk.
using IoctlFn = int (*)(int fd, unsigned long request, void *arg);
extern IoctlFn g_ioctl;
int system_ioctl(int fd, unsigned long request, void *arg);

// The operations below take the back end already chosen for the disk.
int values_read(KEST_SMART_INTERFACE iface, int fd, KEST_SMART_VALUES *values);
int enable(KEST_SMART_INTERFACE iface, int fd);
// The SAS form of switching S.M.A.R.T. on: mode sense, then mode select of
// the informational-exceptions page.
int scsi_enable(KEST_SMART_INTERFACE iface, int fd);
// The SAS form: serial number from the unit-serial-number page, revision
// from the inquiry data.
int sas_firm_and_serial(KEST_SMART_INTERFACE iface, int fd, char *firmware, int cbFirmware,
                        char *serial, int cbSerial);
int firm_and_serial_read(KEST_SMART_INTERFACE iface, int fd, char *firmware, int cbFirmware,
                         char *serial, int cbSerial);

// The ATA registers of a command, the same whichever back end carries them.
struct AtaTaskfile {
    unsigned char command;
    unsigned char feature;
    unsigned char lbaLow;
    unsigned char count;
    bool dataIn;  // the drive answers with one page
};

// The registers of cmd; false for a command without a fixed set (probe,
// idle, unknown ones).
inline bool ata_taskfile_for(KEST_SMART_CMD cmd, AtaTaskfile &out) {
    switch (cmd) {
    case KEST_SMART_CMD_ENABLE: out = {0xB0, 0xD8, 1, 0, false}; return true;
    case KEST_SMART_CMD_READ_VALUES: out = {0xB0, 0xD0, 0, 1, true}; return true;
    case KEST_SMART_CMD_READ_THRESHOLDS: out = {0xB0, 0xD1, 1, 1, true}; return true;
    case KEST_SMART_CMD_READ_LOG: out = {0xB0, 0xD5, 6, 1, true}; return true;
    case KEST_SMART_CMD_CHECK_POWER_MODE: out = {0xE5, 0, 0, 0, false}; return true;
    case KEST_SMART_CMD_STANDBY: out = {0xE0, 0, 0, 0, false}; return true;
    case KEST_SMART_CMD_IDENTIFY: out = {0xEC, 0, 0, 1, true}; return true;
    case KEST_SMART_CMD_IDENTIFY_PACKET: out = {0xA1, 0, 0, 1, true}; return true;
    default: return false;
    }
}

// Identify strings: each 16-bit word byte-swapped, then trimmed at both ends,
// cut to the output's size less one.
void ata_string_copy(char *out, int cbOut, const unsigned char *words, int chars);

}  // namespace kest::smart
