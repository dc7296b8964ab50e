/*
 * Reports whether an upper-cased group name is in the open database's name file. It answers 1 or
 * 0, never -1, so every failure reads as absent. With szOut, it copies the stored value up to its
 * first ':', which is the name in its original case, such as "staff" for "STAFF".
 */
#include <cstring>

#include "kestguard.hpp"
#include "user_internal.h"

namespace {

int check_exists(KEST_GROUP_DB *db, const char *name, int cbName, char *out, int cbOut) {
    KEST_CHECK_PTR(db, 0);
    KEST_CHECK_PTR(name, 0);
    KEST_CHECK_ARG(cbName >= 0, 0);
    KEST_CHECK_ARG(!out || cbOut > 0, 0);
    if (!db->pName) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return 0;
    }
    // The key length counts the NUL, matching how groups_build stores its keys.
    auto value = kest::sdk::user::db_get(db->pName, name, static_cast<std::size_t>(cbName) + 1);
    if (!value) {
        // Only not-found becomes no-such-group; other errors stay as db_get set them.
        if (KLIBCErrorGet() == KLIB_ERR_NOT_FOUND) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_GROUP);
        return 0;
    }
    if (out) {
        const std::string stored = value->substr(0, value->find(':'));
        // cbOut > 0 was checked above, so cbOut - 1 cannot wrap.
        const std::size_t n = std::min(stored.size(), static_cast<std::size_t>(cbOut) - 1);
        std::memcpy(out, stored.data(), n);
        out[n] = '\0';
    }
    return 1;
}

}  // namespace

extern "C" int KESTGroupDBCheckExists(KEST_GROUP_DB *pDb, const char *szUpperName, int cbName, char *szOut,
                                   int cbOut) noexcept {
    return KEST_GUARDED(0, check_exists(pDb, szUpperName, cbName, szOut, cbOut));
}
