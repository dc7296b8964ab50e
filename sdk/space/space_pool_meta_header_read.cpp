/*
 * Reads the pool meta header from the fd's current offset in three exact reads: 64 magic bytes, a
 * 4-byte version and 4 count bytes. It then decodes them. A short read at any step fails, with a
 * log line naming that field.
 */
#include <unistd.h>

#include "kestfd.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

bool read_exact(int fd, std::uint8_t *p, std::size_t n) { return kest::read_all(fd, p, n) == static_cast<ssize_t>(n); }

}  // namespace

extern "C" int KESTSpacePoolMetaHeaderRead(int fd, POOL_META_HEADER *pHeader) noexcept {
    if (fd < 0 || !pHeader) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::uint8_t bytes[sizeof(PoolHeaderDisk)];
    if (!read_exact(fd, bytes, 64)) {
        KEST_LOG_ERR("failed to read magic");
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    if (!read_exact(fd, bytes + 64, 4)) {
        KEST_LOG_ERR("failed to read version");
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    if (!read_exact(fd, bytes + 68, 4)) {
        KEST_LOG_ERR("failed to read counts");
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    pool_header_decode(bytes, pHeader);
    return 0;
}
