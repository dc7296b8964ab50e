/*
 * Reads the ring's stored head offset from its header; -1 when unreadable.
 */
#include <cstddef>

#include "kestlog1_internal.h"

extern "C" int64_t KESTLogHeadGet(int fd) noexcept {
    uint32_t head = 0;
    if (KESTLogReadByte(fd, offsetof(KEST_LOG_HEADER, head), &head, sizeof head) != 0) return -1;
    return head;
}
