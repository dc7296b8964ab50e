/*
 * Returns the file's length by seeking to its end; -1 on failure.
 */
#include <unistd.h>

#include "kestlog1_internal.h"

extern "C" int64_t KESTLogEndOffsetGet(int fd) noexcept {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
    return end;
}
