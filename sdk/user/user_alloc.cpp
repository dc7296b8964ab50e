/*
 * Lays out a user record as one block: the KEST_USER head, then six NUL-terminated strings that
 * its pointers point into. An existing block is reused and grown through KLIBCCheckAndRealloc.
 * Strings inside the old block are refused, because the block is zeroed and rewritten before they
 * would be copied.
 */
#include <cstring>
#include <functional>

#include "user_internal.h"

namespace {

// Tests the half-open range [block, block + cbSize), using the size recorded in the block itself.
bool inside(const char *s, const KEST_USER *block) {
    if (!s || !block) return false;
    const auto lo = reinterpret_cast<std::uintptr_t>(block);
    const auto hi = lo + static_cast<std::uintptr_t>(block->cbSize);
    const auto p = reinterpret_cast<std::uintptr_t>(s);
    return p >= lo && p < hi;
}

}  // namespace

extern "C" int KESTUserAlloc(KEST_USER **ppUser, const char *szName, const char *szPassword, int32_t uid,
                             int32_t gid, const char *szGecos, const char *szHome, const char *szShell,
                             int32_t expire, int32_t noPasswordChange, const char *szExtra) noexcept {
    KEST_CHECK_PTR(ppUser, -1);
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_ARG('\0' != szName[0], -1);
    KEST_USER *old = *ppUser;
    const char *texts[] = {szName, szPassword, szGecos, szHome, szShell, szExtra};
    std::size_t need = sizeof(KEST_USER);
    for (const char *t : texts) {
        KEST_CHECK_ARG(!inside(t, old), -1);
        // Name "bob" with the other five strings NULL needs sizeof(KEST_USER) + 4 + 5 bytes.
        need += (t ? std::strlen(t) : 0) + 1;
    }
    // cbSize is an int32_t, so the total must fit in it.
    KEST_CHECK_ARG(need <= INT32_MAX, -1);
    void *block = old;
    std::size_t size = old ? static_cast<std::size_t>(old->cbSize) : 0;
    if (KLIBCCheckAndRealloc(&block, &size, need) != 0) {
        *ppUser = nullptr;
        return -1;
    }
    auto *user = static_cast<KEST_USER *>(block);
    // Zeroes the whole allocated size, which may exceed need when a larger block is reused.
    std::memset(user, 0, size);
    char *at = reinterpret_cast<char *>(user) + sizeof(KEST_USER);
    char **slots[] = {&user->szName, &user->szPassword, &user->szGecos, &user->szHome, &user->szShell, &user->szExtra};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t n = texts[i] ? std::strlen(texts[i]) : 0;
        if (n) std::memcpy(at, texts[i], n);
        at[n] = '\0';
        *slots[i] = at;
        at += n + 1;
    }
    user->uid = uid;
    user->gid = gid;
    user->expire = expire;
    user->noPasswordChange = noPasswordChange;
    user->type = kest::sdk::user::name_kind(szName);
    user->misc = 0;
    // Stores the allocated size rather than need, so inside and later reuse see the whole block.
    user->cbSize = static_cast<int32_t>(size);
    *ppUser = user;
    return 0;
}
