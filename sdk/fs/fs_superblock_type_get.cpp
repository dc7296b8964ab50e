/*
 * Identifies a device's file system from 256 bytes read at byte 1024. HFS+ is found by its volume
 * header signature, and ext by its superblock magic, with the extents feature telling ext4 from
 * ext3. Anything else returns -1 with KLIB_ERR_NOT_PERMITTED set.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "fs_internal.h"
#include "kestfd.hpp"

namespace {

constexpr off_t kSuperblockOffset = 1024;
constexpr std::size_t kProbeSize = 256;
constexpr uint32_t kExtIncompatExtents = 0x40;

// These are little-endian readers, so the probe gives the same result on any host byte order.
uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" int KESTFSSuperblockTypeGet(const char *szDevPath) noexcept {
    KEST_CHECK_PTR(szDevPath, -1);
    kest::UniqueFd fd(::open(szDevPath, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (::lseek(fd.get(), kSuperblockOffset, SEEK_SET) != kSuperblockOffset) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    unsigned char sb[kProbeSize];
    if (kest::read_all(fd.get(), sb, sizeof sb) != static_cast<ssize_t>(sizeof sb)) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    const uint16_t hfs = le16(sb);
    if (hfs == 0x2B48 || hfs == 0x5848) return KEST_FS_HFSPLUS;  // "H+", "HX"
    // Offset 56 holds the ext magic and offset 96 the incompatible-feature word; features 0x2C2
    // include 0x40, so they give ext4.
    if (le16(sb + 56) == 0xEF53)
        return (le32(sb + 96) & kExtIncompatExtents) ? KEST_FS_EXT4 : KEST_FS_EXT3;
    KEST_SET_ERROR(KLIB_ERR_NOT_PERMITTED);
    return -1;
}
