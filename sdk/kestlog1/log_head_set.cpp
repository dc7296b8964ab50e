/*
 * Writes a new head offset into the ring's header and syncs the file so it persists.
 */
#include <unistd.h>

#include <cstddef>

#include "kestlog1_internal.h"

extern "C" int KESTLogHeadSet(int fd, uint32_t head) noexcept {
    if (KESTLogWriteByte(fd, offsetof(KEST_LOG_HEADER, head), &head, sizeof head) != 0) return -1;
    if (::fsync(fd) != 0) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
