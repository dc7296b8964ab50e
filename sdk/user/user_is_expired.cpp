/*
 * Reads the named user and returns KESTUserCheckExpired of its expiry, or -1 when the user cannot
 * be read.
 */
#include "user_internal.h"

extern "C" int KESTUserIsExpired(const char *szName) noexcept {
    KEST_USER *user = nullptr;
    if (KESTUserGet(szName, &user) != 0) return -1;
    const int expired = KESTUserCheckExpired(user->expire);
    KESTUserFree(user);
    return expired;
}
