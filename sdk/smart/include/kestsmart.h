/* S.M.A.R.T. data of disks: the command back ends (plain ATA through the
 * drive-command call, SCSI-ATA translation through SG_IO, the Marvell SoC
 * vendor command, SAS), the values and thresholds pages, identify data and
 * attribute values.
 *
 * C-compatible. Functions return -1 on failure unless stated, most with a
 * log line. Unlike the rest of the library they set no error code, except
 * the ATA back end for a request the drive refuses (0x6C00) and
 * SmartDataRead and SmartFirmAndSerialRead for bad arguments (0x0D00) and a
 * device that cannot be opened (0x0900): after any other failure the error
 * state holds whatever was there. */
#ifndef KESTSMART_H
#define KESTSMART_H

#include <stdint.h>

#include "kestcore/defs.h"

KLIB_BEGIN_DECLS

/* One command of a back end. */
typedef int KEST_SMART_CMD;

#define KEST_SMART_CMD_ENABLE            0 /* B0h/D8h, no data */
#define KEST_SMART_CMD_READ_VALUES       1 /* B0h/D0h, 512 bytes */
#define KEST_SMART_CMD_READ_THRESHOLDS   2 /* B0h/D1h, 512 bytes */
#define KEST_SMART_CMD_READ_LOG          3 /* B0h/D5h log 06h, 512 bytes */
#define KEST_SMART_CMD_CHECK_POWER_MODE  4 /* E5h, one byte: the returned count */
#define KEST_SMART_CMD_IDLE              5 /* E3h, the data's first byte is the timer */
#define KEST_SMART_CMD_STANDBY           6 /* E0h, no data */
#define KEST_SMART_CMD_IDENTIFY          7 /* ECh, 512 bytes */
#define KEST_SMART_CMD_IDENTIFY_PACKET   8 /* A1h, 512 bytes */
#define KEST_SMART_CMD_PROBE             9 /* is the request path usable */

/* Codes of the SAS back end. */
#define KEST_SMART_SAS_INQUIRY              10
#define KEST_SMART_SAS_INQUIRY_SERIAL       11 /* unit-serial-number page */
#define KEST_SMART_SAS_TEMPERATURE          15 /* temperature log page */
#define KEST_SMART_SAS_MODE_SELECT          18
#define KEST_SMART_SAS_MODE_SENSE_CURRENT   19
#define KEST_SMART_SAS_MODE_SENSE_CHANGABLE 20

#define KEST_SMART_PAGE_SIZE 512

/* A back end: runs one command on an open device. data is the 512-byte page
 * buffer, or the one byte of commands 4 and 5. 0 or -1. */
typedef int (*KEST_SMART_INTERFACE)(int fd, KEST_SMART_CMD cmd, char *data);

/* One attribute of the values page (12 bytes, little-endian). */
typedef struct __attribute__((packed)) {
    uint8_t id;
    uint16_t flags;
    uint8_t value;
    uint8_t worst;
    uint8_t raw[6];
    uint8_t reserved;
} KEST_SMART_ATTRIBUTE;

#define KEST_SMART_ATTRIBUTES 30

/* The values page (512 bytes). */
typedef struct __attribute__((packed)) {
    uint16_t revision;
    KEST_SMART_ATTRIBUTE attributes[KEST_SMART_ATTRIBUTES];
    uint8_t offlineStatus;
    uint8_t selfTestStatus;
    uint16_t offlineTime;      /* offset 364 */
    uint8_t vendor1;
    uint8_t offlineCapability;
    uint16_t smartCapability;  /* offset 368 */
    uint8_t reserved[141];
    uint8_t checksum;
} KEST_SMART_VALUES;

/* One entry of the thresholds page. */
typedef struct __attribute__((packed)) {
    uint8_t id;
    uint8_t threshold;
    uint8_t reserved[10];
} KEST_SMART_THRESHOLD;

/* The thresholds page (512 bytes). */
typedef struct __attribute__((packed)) {
    uint16_t revision;
    KEST_SMART_THRESHOLD thresholds[KEST_SMART_ATTRIBUTES];
    uint8_t reserved[149];
    uint8_t checksum;
} KEST_SMART_THRESHOLDS;

/* Back ends. */
KLIB_API int KESTSmartAtaCommand(int fd, KEST_SMART_CMD cmd, char *data) KLIB_NOEXCEPT;
KLIB_API int KESTSmartSatCommand(int fd, KEST_SMART_CMD cmd, char *data) KLIB_NOEXCEPT;
KLIB_API int KESTSmartMarvellCommand(int fd, KEST_SMART_CMD cmd, char *data) KLIB_NOEXCEPT;
/* The SAS back end: a stub that fails every command. */
KLIB_API int sas_command_interface(int fd, KEST_SMART_CMD cmd, char *data) KLIB_NOEXCEPT;

/* The back end for a disk: SAT, SAS, Marvell SoC host, else plain ATA. */
KLIB_API KEST_SMART_INTERFACE KESTSmartInterfaceGet(const char *szDevPath) KLIB_NOEXCEPT;
/* 1 SAT, 2 SAS, 0 other (always 0 on this system). */
KLIB_API int KESTDiskTransportTypeGet(const char *szDevPath) KLIB_NOEXCEPT;
/* 1 when the disk's SCSI host is driven by the Marvell SoC driver, 0 when
 * not, -1 when its hosts cannot be listed. */
KLIB_API int KESTDiskIsMvSocDriver(const char *szDisk) KLIB_NOEXCEPT;

/* Reads the values page (and, when pThresholds is given, the thresholds page,
 * whose checksum must be 0), switching S.M.A.R.T. on when the first read
 * fails. 0 or -1. */
KLIB_API int SmartDataRead(const char *szDevPath, KEST_SMART_VALUES *pValues,
                           KEST_SMART_THRESHOLDS *pThresholds) KLIB_NOEXCEPT;
/* Reads the values page through the disk's back end on fd. 0 or -1 (always
 * for a SAS disk). */
KLIB_API int SmartValuesRead(const char *szDevPath, int fd, KEST_SMART_VALUES *pValues) KLIB_NOEXCEPT;
/* Switches S.M.A.R.T. on. 0 or -1. */
KLIB_API int SmartEnable(const char *szDevPath, int fd) KLIB_NOEXCEPT;
/* Firmware revision (cbFirmware >= 8) and serial number (cbSerial >= 20),
 * trimmed; each is cut to its buffer's size less one. 0 or -1. */
KLIB_API int SmartFirmAndSerialRead(const char *szDevPath, char *szFirmware, int cbFirmware,
                                    char *szSerial, int cbSerial) KLIB_NOEXCEPT;

/* Raw value of attribute 194 (190 for the airflow one); -1 when absent or
 * for NULL. */
KLIB_API int SmartTemperatureGet(const KEST_SMART_VALUES *pValues) KLIB_NOEXCEPT;
KLIB_API int SmartAirflowTemperatureGet(const KEST_SMART_VALUES *pValues) KLIB_NOEXCEPT;
/* The attribute's raw value (the first raw byte for 190 and 194, else the
 * 48-bit little-endian number), also printed into szText (cbText bytes).
 * -1 for bad arguments. */
KLIB_API long long SmartAttribRawValueParse(char *szText, int cbText,
                                            const KEST_SMART_ATTRIBUTE *pAttr) KLIB_NOEXCEPT;
/* The raw value laid out by a named format ("raw64", "hex64",
 * "msec24hour32", anything else the 48-bit raw value), printed into szText.
 * -1 for bad arguments. */
KLIB_API long long SmartAttribRawValueFormat(char *szText, int cbText,
                                             const KEST_SMART_ATTRIBUTE *pAttr,
                                             const char *szFormat) KLIB_NOEXCEPT;
/* 8-bit sum of the 512 bytes of a page (0 for a sound page). */
KLIB_API unsigned char SmartChecksum(const void *pPage) KLIB_NOEXCEPT;
/* Swaps the two bytes of the 16-bit word at pWord. */
KLIB_API void SmartSwapBytes(void *pWord) KLIB_NOEXCEPT;
/* 1 on a big-endian host. */
KLIB_API int SmartIsBigEndian(void) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
