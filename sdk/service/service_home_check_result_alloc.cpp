/*
 * Builds a home check result as one heap block: the fixed record, then copies of the user name and
 * home path from the hash, with the record's pointers aimed into the same block. One free
 * therefore releases everything. A block the caller passes in is reused and grown by
 * KLIBCCheckAndRealloc, and the record's size field holds the block's capacity so the next call
 * knows it.
 */
#include <cstddef>
#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "service_internal.h"

namespace {
int result_alloc(KEST_SERVICE_HOME_CHECK_RESULT **ppResult, const KLIB_SZ_HASH *pHash) {
    const char *user = KLIBCSzHashGetValue(pHash, "user name");
    const char *home = KLIBCSzHashGetValue(pHash, "home path");
    KEST_CHECK_PTR(user, -1);
    KEST_CHECK_PTR(home, -1);
    const std::size_t cbUser = std::strlen(user) + 1, cbHome = std::strlen(home) + 1;
    const std::size_t need = sizeof(KEST_SERVICE_HOME_CHECK_RESULT) + cbUser + cbHome;
    // A null result starts from capacity 0, so a fresh block is allocated.
    std::size_t have = *ppResult ? static_cast<std::size_t>((*ppResult)->size) : 0;
    // The strings may come from the block being grown.
    std::string u(user), h(home);
    void *block = *ppResult;
    // On failure the caller's pointer takes whatever block the call leaves, so the caller can
    // still free it.
    if (KLIBCCheckAndRealloc(&block, &have, need) != 0) {
        *ppResult = static_cast<KEST_SERVICE_HOME_CHECK_RESULT *>(block);
        KEST_LOG_ERR("KLIBCCheckAndRealloc() failed! " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    auto *r = static_cast<KEST_SERVICE_HOME_CHECK_RESULT *>(block);
    // Zeroing clears every field, flags included; the caller fills kind and the flags afterwards.
    std::memset(r, 0, sizeof *r);
    r->size = static_cast<int>(have);
    // The strings start right after the record: user "ann" takes 4 bytes at r+1, and the home path
    // starts 4 bytes later.
    char *p = reinterpret_cast<char *>(r + 1);
    std::memcpy(p, u.c_str(), cbUser);
    r->user_name = p;
    std::memcpy(p + cbUser, h.c_str(), cbHome);
    r->home_path = p + cbUser;
    *ppResult = r;
    return 0;
}
}  // namespace

extern "C" int KESTServiceHomeCheckResultAlloc(KEST_SERVICE_HOME_CHECK_RESULT **ppResult,
                                               const KLIB_SZ_HASH *pHash) noexcept {
    KEST_CHECK_PTR(ppResult, -1);
    KEST_CHECK_PTR(pHash, -1);
    return KEST_GUARDED(-1, result_alloc(ppResult, pHash));
}

// The record is laid out for this platform's pointers.
static_assert(offsetof(KEST_SERVICE_HOME_CHECK_RESULT, kind) == 12);
static_assert(offsetof(KEST_SERVICE_HOME_CHECK_RESULT, user_name) == 16);
static_assert(offsetof(KEST_SERVICE_HOME_CHECK_RESULT, home_path) == 16 + sizeof(char *));
static_assert(offsetof(KEST_SERVICE_HOME_CHECK_RESULT, home_service) == 16 + 2 * sizeof(char *));
static_assert(sizeof(KEST_SERVICE_HOME_CHECK_RESULT) == 24 + 2 * sizeof(char *));
