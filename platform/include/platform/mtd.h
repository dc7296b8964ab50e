// Raw-flash partitions /dev/mtd<N> and their requests: the standard MTD
// requests (MEMGETINFO, MEMLOCK, MEMUNLOCK) and the appliance kernel's own
// on /dev/mtd0 (read and set the partition table, format).
//
// The appliance build issues them as ioctls. Elsewhere the devices are
// regular files standing for the partitions; the stand-in answers
// MEMGETINFO from the file (its size, or the size recorded in kMtdSizeAttr;
// the erase block from kMtdEraseAttr, else kMtdDefaultErase), keeps the lock
// state in kMtdLockAttr and mtd0's partition table in kMtdTableAttr, and
// records a format in kMtdFormatAttr. Nothing reaches a flash device.
#pragma once

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cstdint>

namespace kest::platform {

static_assert(sizeof(mtd_info_user) == 32, "MEMGETINFO's record");

inline constexpr int kMtdParts = 8;

// One partition of the table: its size and flash offset, in bytes.
struct MtdPart {
    std::uint32_t size;
    std::uint32_t offset;
};
static_assert(sizeof(MtdPart) == 8);

// The appliance kernel's requests on /dev/mtd0.
inline constexpr unsigned long kMtdTableRead = 0x80044d1a;  // MtdPart[8]
inline constexpr unsigned long kMtdFormat = 0x40044d18;     // with kMtdFormatArg
inline constexpr unsigned long kMtdTableSet = 0x40044d19;   // uint32_t[8], sizes in erase blocks
inline constexpr unsigned long kMtdFormatArg = 0x3c7;

inline constexpr const char kMtdSizeAttr[] = "user.kest.mtd.size";
inline constexpr const char kMtdEraseAttr[] = "user.kest.mtd.erasesize";
inline constexpr const char kMtdLockAttr[] = "user.kest.mtd.locked";
inline constexpr const char kMtdTableAttr[] = "user.kest.mtd.table";
inline constexpr const char kMtdFormatAttr[] = "user.kest.mtd.format";
inline constexpr std::uint32_t kMtdDefaultErase = 0x10000;

// The kernel's list of partitions ("mtd<N>: <size> <erasesize> \"<name>\""
// lines after a header): /proc/mtd on the appliance; elsewhere, where no
// kernel lists flash, the file kMtdStandInList that a test lays out.
inline constexpr const char kMtdStandInList[] = "/run/kest-mtd";
const char *mtd_device_list() noexcept;

// One request on an open partition: MEMGETINFO (mtd_info_user *), MEMLOCK
// and MEMUNLOCK (erase_info_user *), kMtdTableRead (MtdPart[8]),
// kMtdTableSet (uint32_t[8]) or kMtdFormat (arg is the value itself).
// 0, or -1 with errno.
int mtd_request(int fd, unsigned long request, void *arg) noexcept;

}  // namespace kest::platform
