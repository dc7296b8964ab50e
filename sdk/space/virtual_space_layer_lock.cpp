#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kestrootlock.hpp"
#include "kestsleep.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceLayerLock(int operation, FILE **ppLock) noexcept {
    if (!operation || !ppLock) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Root's processes decide in root's own lock directory, where nobody
    // else can make, hold or replace the file; the name in /tmp is for
    // callers without root, who can take nothing of root's there. Never
    // truncated and never followed: a link planted there must not make
    // anyone write through it.
    const bool root = ::geteuid() == 0;
    const std::string where = root ? std::string(kest::kRootLockDir) + "/" + kLayerRootLock : kLayerLock;
    const int fd = root ? kest::root_lock_open(kLayerRootLock)
                        : ::open(kLayerLock, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        KEST_LOG_ERR("failed to fopen %s, errno=%m", where.c_str());
        return -1;
    }
    FILE *stream = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!stream) {
        KEST_LOG_ERR("failed to fopen %s, errno=%m", where.c_str());
        if (fd >= 0) ::close(fd);
        return -1;
    }
    for (int attempt = 0; attempt < 201; ++attempt) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            *ppLock = stream;
            return 0;
        }
        KEST_LOG_ERR("failed to lock %s, errno=%m", where.c_str());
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
