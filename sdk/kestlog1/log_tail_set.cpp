#include <unistd.h>

#include <cstddef>

#include "kestlog1_internal.h"

// Readers take the tail as the end of what is written, so the record's
// bytes reach the disk first.
extern "C" int KESTLogTailSet(int fd, uint32_t tail) noexcept {
    if (::fsync(fd) != 0) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return KESTLogWriteByte(fd, offsetof(KEST_LOG_HEADER, tail), &tail, sizeof tail);
}
