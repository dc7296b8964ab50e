#include <unistd.h>

#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTSpacePoolMetaHeaderSet(POOL_META *pMeta) noexcept {
    if (!pMeta || pMeta->fd < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::uint8_t bytes[sizeof(PoolHeaderDisk)];
    pool_header_encode(&pMeta->header, bytes);
    std::size_t put = 0;
    while (put < sizeof bytes) {
        const ssize_t n = ::write(pMeta->fd, bytes + put, sizeof bytes - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
        put += static_cast<std::size_t>(n);
    }
    return 0;
}
