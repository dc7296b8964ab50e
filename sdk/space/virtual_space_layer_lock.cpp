#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "kestnoroom.hpp"
#include "kestrootlock.hpp"
#include "kestshared.hpp"
#include "kestsleep.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

constexpr int kAttempts = 201;  // 50 ms apart: about ten seconds in all

// Root's lock streams and the /tmp lock file each one holds besides.
std::mutex g_mutex;
std::map<FILE *, int> g_named;

// For root: the /tmp name, as the appliance's other programs take it, as a
// file of root's only root may open (mode 0600, one link). Root's file of a
// wider mode is narrowed in place: another root program may hold it, and a
// replacement would let root's writer past that holder. Anything else
// there (another user's plant) is replaced by a fresh one through the
// publish guard. -1 with errno.
int named_lock_open() {
    kest::UniqueFd fd(::open(kLayerLock, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 &&
        ((st.st_mode & 077) == 0 || ::fchmod(fd.get(), 0600) == 0))
        return fd.release();
    std::string fresh = std::string(kLayerLock) + ".XXXXXX";
    kest::UniqueFd made(::mkostemp(fresh.data(), O_CLOEXEC));
    if (!made) return -1;
    if (::fchmod(made.get(), 0600) != 0 || !kest::shared_file_publish(fresh.c_str(), kLayerLock)) {
        const int err = errno;
        ::unlink(fresh.c_str());
        errno = err;
        return -1;
    }
    return made.release();
}

// Flocks fd within what is left of the attempts, logging each miss.
bool lock_within(int fd, int operation, const char *where, int &attempts) {
    for (; attempts < kAttempts; ++attempts) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        KEST_LOG_ERR("failed to lock %s, errno=%m", where);
        kest::sleep_ms(50);
    }
    return false;
}

}  // namespace

extern "C" int KESTVirtualSpaceLayerLock(int operation, FILE **ppLock) noexcept {
    if (!operation || !ppLock) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Root's processes decide in root's own lock directory, where nobody
    // else can make, hold or replace the file, and then take the name in
    // /tmp too, which the appliance's other programs lock; callers without
    // root take only that name, and cannot take root's. Never truncated
    // and never followed: a link planted there must not make anyone write
    // through it.
    const bool root = ::geteuid() == 0;
    const std::string where = root ? std::string(kest::kRootLockDir) + "/" + kLayerRootLock : kLayerLock;
    const int fd = root ? kest::root_lock_open(kLayerRootLock)
                        : ::open(kLayerLock, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        KEST_LOG_ERR("failed to fopen %s, errno=%m", where.c_str());
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    FILE *stream = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!stream) {
        KEST_LOG_ERR("failed to fopen %s, errno=%m", where.c_str());
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    int attempts = 0;
    if (!lock_within(fd, operation, where.c_str(), attempts)) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        std::fclose(stream);
        return -1;
    }
    if (!root) {
        *ppLock = stream;
        return 0;
    }
    const int named = named_lock_open();
    if (named < 0 && kest::no_room(errno)) {
        // Root's lock decides alone: a /tmp anyone may fill must not stop it.
        static std::atomic<bool> said{false};
        kest::tmp_no_room_lock_alone(said, kLayerLock, "the layer lock is");
        *ppLock = stream;
        return 0;
    }
    if (named < 0) {
        KEST_LOG_ERR("failed to fopen %s, errno=%m", kLayerLock);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        std::fclose(stream);
        return -1;
    }
    if (!lock_within(named, operation, kLayerLock, attempts)) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        ::close(named);
        std::fclose(stream);
        return -1;
    }
    {
        const std::lock_guard<std::mutex> hold(g_mutex);
        g_named[stream] = named;
    }
    *ppLock = stream;
    return 0;
}

extern "C" void KESTVirtualSpaceLayerUnlock(FILE **ppLock) noexcept {
    if (!ppLock || !*ppLock) return;
    int named = -1;
    {
        const std::lock_guard<std::mutex> hold(g_mutex);
        const auto it = g_named.find(*ppLock);
        if (it != g_named.end()) {
            named = it->second;
            g_named.erase(it);
        }
    }
    // The /tmp name first: root's lock is what the next root taker waits on.
    if (named >= 0) {
        if (::flock(named, LOCK_UN) != 0) KEST_LOG_ERR("failed to unlock, errno=%m");
        ::close(named);
    }
    if (::flock(::fileno(*ppLock), LOCK_UN) != 0) KEST_LOG_ERR("failed to unlock, errno=%m");
    std::fclose(*ppLock);
    *ppLock = nullptr;
}
