// Stand-in for the raw-flash requests on regular files: the answers come
// from the file and its user attributes, never from a device.
#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <cstring>

#include "platform/mtd.h"

namespace kest::platform {

namespace {

// True only when the attribute exists and is exactly four bytes; otherwise out keeps its value, so
// the caller presets the fallback.
bool get_u32(int fd, const char *name, std::uint32_t &out) {
    std::uint32_t v = 0;
    if (::fgetxattr(fd, name, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return false;
    out = v;
    return true;
}

// Every request passes through here first, so a descriptor that is not a regular file fails each
// one with ENOTTY.
int info(int fd, mtd_info_user *out) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = ENOTTY;
        return -1;
    }
    mtd_info_user i{};
    i.type = MTD_NORFLASH;
    i.flags = MTD_CAP_NORFLASH;
    // The file's size, cut to 32 bits, unless kMtdSizeAttr overrides it: a 1 MiB file without the
    // attribute reports 0x100000.
    i.size = static_cast<std::uint32_t>(st.st_size);
    get_u32(fd, kMtdSizeAttr, i.size);
    i.erasesize = kMtdDefaultErase;
    get_u32(fd, kMtdEraseAttr, i.erasesize);
    i.writesize = 1;
    *out = i;
    return 0;
}

int lock(int fd, const erase_info_user *range, std::uint32_t locked) {
    mtd_info_user i;
    if (info(fd, &i) != 0) return -1;
    // Widened to 64 bits so the sum cannot wrap. Only the range is checked; one word holds the
    // lock state for the whole file.
    if (range->start + static_cast<std::uint64_t>(range->length) > i.size) {
        errno = EINVAL;
        return -1;
    }
    return ::fsetxattr(fd, kMtdLockAttr, &locked, sizeof locked, 0);
}

}  // namespace

const char *mtd_device_list() noexcept { return kMtdStandInList; }

int mtd_request(int fd, unsigned long request, void *arg) noexcept {
    if (request == MEMGETINFO) return info(fd, static_cast<mtd_info_user *>(arg));
    if (request == MEMLOCK) return lock(fd, static_cast<const erase_info_user *>(arg), 1);
    if (request == MEMUNLOCK) return lock(fd, static_cast<const erase_info_user *>(arg), 0);
    mtd_info_user i;
    if (info(fd, &i) != 0) return -1;
    if (request == kMtdTableRead) {
        MtdPart table[kMtdParts]{};
        const ssize_t n = ::fgetxattr(fd, kMtdTableAttr, table, sizeof table);
        if (n != static_cast<ssize_t>(sizeof table)) {
            // A table of the wrong size gives EIO; a missing attribute keeps fgetxattr's errno.
            errno = n < 0 ? errno : EIO;
            return -1;
        }
        std::memcpy(arg, table, sizeof table);
        return 0;
    }
    if (request == kMtdTableSet) {
        // Sizes in erase blocks; the partitions follow one another.
        const auto *blocks = static_cast<const std::uint32_t *>(arg);
        MtdPart table[kMtdParts]{};
        std::uint32_t offset = 0;
        for (int p = 0; p < kMtdParts; ++p) {
            // Blocks {2, 3, 0, ...} with 0x10000-byte erase blocks give sizes 0x20000 and 0x30000
            // at offsets 0 and 0x20000; the empty partitions after them sit at 0x50000.
            table[p].size = blocks[p] * i.erasesize;
            table[p].offset = offset;
            offset += table[p].size;
        }
        return ::fsetxattr(fd, kMtdTableAttr, table, sizeof table, 0);
    }
    if (request == kMtdFormat) {
        // The format value is carried in the pointer itself, not behind it.
        const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));
        return ::fsetxattr(fd, kMtdFormatAttr, &value, sizeof value, 0);
    }
    errno = ENOTTY;
    return -1;
}

}  // namespace kest::platform
