#include <unistd.h>

#include <cerrno>

#include "copy_internal.h"

extern "C" int KESTCopyWriteAll(int fd, const void *pBuf, int length) noexcept {
    if (fd < 0 || !pBuf || length < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        errno = EINVAL;
        return -1;
    }
    const char *p = static_cast<const char *>(pBuf);
    int left = length;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<std::size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        p += n;
        left -= static_cast<int>(n);
    }
    return length - left;
}
