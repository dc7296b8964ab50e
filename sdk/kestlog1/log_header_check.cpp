/*
 * Checks the ring's magic; a file lacking it gets a fresh header describing an empty ring.
 */
#include <cstring>

#include "kestlog1_internal.h"

extern "C" int KESTLogHeaderCheck(int fd) noexcept {
    char magic[4] = {};
    if (KESTLogReadByte(fd, 0, magic, sizeof magic) == 0 && std::memcmp(magic, KEST_LOG_MAGIC, 4) == 0) return 0;
    const KEST_LOG_HEADER fresh{{'K', 'E', 'S', 'T'}, 0, KEST_LOG_FIRST, KEST_LOG_FIRST};
    return KESTLogWriteByte(fd, 0, &fresh, sizeof fresh);
}
