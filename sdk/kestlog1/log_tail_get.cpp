/*
 * Reads the header's 32-bit tail; int64_t keeps -1 apart from any tail value.
 */
#include <cstddef>

#include "kestlog1_internal.h"

extern "C" int64_t KESTLogTailGet(int fd) noexcept {
    uint32_t tail = 0;
    if (KESTLogReadByte(fd, offsetof(KEST_LOG_HEADER, tail), &tail, sizeof tail) != 0) return -1;
    return tail;
}
