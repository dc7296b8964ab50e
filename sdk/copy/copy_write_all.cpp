#include <cerrno>
#include <cstddef>

#include "copy_internal.h"
#include "kestfd.hpp"

extern "C" int KESTCopyWriteAll(int fd, const void *pBuf, int length) noexcept {
    if (fd < 0 || !pBuf || length < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        errno = EINVAL;
        return -1;
    }
    int err = 0;
    const ssize_t n = kest::write_all(fd, pBuf, static_cast<std::size_t>(length), &err);
    // A failure after some bytes fails the call (errno is that write's); a
    // short count means the file took no more.
    if (err) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        errno = err;  // the caller may map it to a code of its own
        return -1;
    }
    return static_cast<int>(n);
}
