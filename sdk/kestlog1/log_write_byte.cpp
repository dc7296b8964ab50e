/*
 * Writes count bytes at an absolute offset with pwrite and retries on EINTR. A short write counts
 * as failure and sets the write-failed error.
 */
#include <unistd.h>

#include <cerrno>

#include "kestlog1_internal.h"

extern "C" int KESTLogWriteByte(int fd, int64_t offset, const void *pBuf, int count) noexcept {
    KEST_CHECK_PTR(pBuf, -1);
    KEST_CHECK_ARG(count >= 0 && offset >= 0, -1);
    ssize_t n;
    do {
        n = ::pwrite(fd, pBuf, static_cast<size_t>(count), offset);
    } while (n < 0 && errno == EINTR);
    if (n != count) {
        KEST_LOG_BARE(LOG_ERR, "KESTLogWriteByte(): write() error!, input count is [%d]", count);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
