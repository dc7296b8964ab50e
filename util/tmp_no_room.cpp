/*
 * Treats ENOSPC and EDQUOT on a path under /tmp as "no room", logging it and keeping errno.
 */
#include <cerrno>
#include <cstring>

#include "kestdiag.hpp"
#include "kestnoroom.hpp"
#include "kestrootlock.hpp"

namespace kest {

bool no_room(int err) noexcept { return err == ENOSPC || err == EDQUOT; }

bool tmp_no_room(const char *path, int err) noexcept {
    if (!no_room(err) || std::strncmp(path, "/tmp/", 5) != 0) return false;
    KEST_LOG_ERR("no room in /tmp for %s", path);
    errno = err;
    return true;
}

void tmp_no_room_lock_alone(std::atomic<bool> &said, const char *path, const char *which) noexcept {
    // exchange lets only the first caller for a given flag log, even across threads.
    if (!said.exchange(true)) KEST_LOG_ERR("no room in /tmp for %s: %s decided in %s alone", path, which, kRootLockDir);
}

}  // namespace kest
