/*
 * Joins a NULL-terminated array of names with commas and filters them through
 * KESTUserGetValidUserList2. The user database is opened for this call alone, and no group
 * database is given.
 */
#include "kestguard.hpp"
#include "user_internal.h"

namespace {

int valid_user_list(const char *const *names, char **ppBuf, size_t *pcbBuf) {
    KEST_CHECK_PTR(names, -1);
    std::string text;
    for (const char *const *n = names; *n; ++n) {
        // {"a", "b"} becomes "a,b".
        if (n != names) text += ',';
        text += *n;
    }
    KEST_USER_DB *db = KESTUserDBOpen();
    if (!db) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const int rc = KESTUserGetValidUserList2(text.c_str(), ppBuf, pcbBuf, nullptr, db);
    KESTUserDBClose(db);
    return rc;
}

}  // namespace

extern "C" int KESTUserGetValidUserList(const char *const *pszNames, char **ppBuf, size_t *pcbBuf) noexcept {
    return KEST_GUARDED(-1, valid_user_list(pszNames, ppBuf, pcbBuf));
}
