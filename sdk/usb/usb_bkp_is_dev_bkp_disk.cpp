// Whether a disk is a USB backup disk, and its file system.
#include <syslog.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kestdisk.h"
#include "kestfs.h"
#include "kestguard.hpp"
#include "usb_internal.h"

namespace {

constexpr unsigned char kTypeNtfs = 0x07;
constexpr unsigned char kTypeFat32 = 0x0B;
constexpr unsigned char kTypeLinux = 0x83;
// Byte offset of the first partition entry in a DOS boot sector.
constexpr std::size_t kFirstEntry = 446;

// Probes the first partition for ReiserFS, then for ext3 or ext4. Otherwise it falls back to the
// defaultfs setting, or to reiserfs when that setting is unset. A name outside those three gives
// KEST_FS_UNKNOWN.
int linux_fs_of(const std::string &disk) {
    char part[256];
    if (KESTDiskDevicePartitionPathGet(disk.c_str(), 1, part, sizeof part) == 0) {
        if (KESTFSIsReiserFSDev(part) == 1) return KEST_FS_REISERFS;
        const int ext = KESTFSGetExtTypeByDev(part);
        if (ext == KEST_FS_EXT3 || ext == KEST_FS_EXT4) return ext;
    }
    char name[64] = {};
    if (KLIBCFileGetKeyValue("/etc.defaults/kestinfo.conf", "defaultfs", name, sizeof name, 0) <= 0) {
        std::strcpy(name, "reiserfs");
    }
    const int id = KESTFSGetFSIdByName(name);
    return id == KEST_FS_REISERFS || id == KEST_FS_EXT3 || id == KEST_FS_EXT4 ? id : KEST_FS_UNKNOWN;
}

int is_dev_bkp_disk(const char *szDev, unsigned char *pBuf, int *pFsId) {
    KEST_CHECK_PTR(szDev, -1);
    KEST_CHECK_PTR(pBuf, -1);
    if (KESTReadOneSectorFromDev(szDev, 0, pBuf) != 0) {
        KEST_LOG_ERR("KESTReadOneSectorFromDev failed. szDevPath=[%s], errno=[0x%04X]", szDev,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    // Without the 0x55 0xAA signature in bytes 510 and 511 there is no partition table to read.
    if (pBuf[510] != 0x55 || pBuf[511] != 0xAA) {
        KEST_LOG(LOG_DEBUG, "No DOS signature.");
        return -1;
    }
    const unsigned char *entry = pBuf + kFirstEntry;
    const unsigned char type = entry[4];
    if (type != kTypeNtfs && type != kTypeFat32 && type != kTypeLinux) {
        KEST_LOG(LOG_DEBUG, "partition type is neither NTFS, FAT nor Linux.");
        return -1;
    }
    // The starting sector is little-endian in bytes 8 to 11 of the entry. It is assembled byte by
    // byte, so host byte order does not matter.
    const std::uint32_t start = static_cast<std::uint32_t>(entry[8]) | static_cast<std::uint32_t>(entry[9]) << 8 |
                                static_cast<std::uint32_t>(entry[10]) << 16 |
                                static_cast<std::uint32_t>(entry[11]) << 24;
    if (start != KEST_USB_BKP_PART_START) return -1;
    const std::string disk = std::strncmp(szDev, "/dev/", 5) == 0 ? std::string(szDev) : "/dev/" + std::string(szDev);
    // *pFsId is set before the marker check, so a disk with the right layout but no marker still
    // reports its file system.
    const int fsId = type == kTypeNtfs ? KEST_FS_NTFS : type == kTypeFat32 ? KEST_FS_VFAT : linux_fs_of(disk);
    if (pFsId != nullptr) *pFsId = fsId;
    // The marker check reads another sector into pBuf, overwriting the boot sector.
    return KESTUSBBkpDiskMarkCheck(szDev, pBuf);
}

}  // namespace

extern "C" KLIB_API int KESTUSBBkpIsDevBkpDisk(const char *szDev, unsigned char *pBuf, int *pFsId) noexcept {
    return KEST_GUARDED(-1, is_dev_bkp_disk(szDev, pBuf, pFsId));
}
