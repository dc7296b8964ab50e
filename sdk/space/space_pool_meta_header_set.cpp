/*
 * Encodes the in-memory header and writes it at the fd's current offset, so a caller must first
 * seek to 0, as header_write does.
 */
#include "kestfd.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTSpacePoolMetaHeaderSet(POOL_META *pMeta) noexcept {
    if (!pMeta || pMeta->fd < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::uint8_t bytes[sizeof(PoolHeaderDisk)];
    pool_header_encode(&pMeta->header, bytes);
    if (!kest::write_whole(pMeta->fd, bytes, sizeof bytes)) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
