#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestsleep.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceLayerLock(int operation, FILE **ppLock) noexcept {
    if (!operation || !ppLock) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Never truncated and never followed: a link planted here must not
    // make root write through it.
    const int fd = ::open(kLayerLock, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        KEST_LOG_ERR("failed to fopen %s, errno=%m", kLayerLock);
        return -1;
    }
    FILE *stream = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!stream) {
        KEST_LOG_ERR("failed to fopen %s, errno=%m", kLayerLock);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    for (int attempt = 0; attempt < 201; ++attempt) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            *ppLock = stream;
            return 0;
        }
        KEST_LOG_ERR("failed to lock %s, errno=%m", kLayerLock);
        kest::sleep_ms(50);
    }
    std::fclose(stream);
    return -1;
}

extern "C" void KESTVirtualSpaceLayerUnlock(FILE **ppLock) noexcept {
    if (!ppLock || !*ppLock) return;
    if (::flock(::fileno(*ppLock), LOCK_UN) != 0) KEST_LOG_ERR("failed to unlock, errno=%m");
    std::fclose(*ppLock);
    *ppLock = nullptr;
}
