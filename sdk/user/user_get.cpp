#include "kestguard.hpp"
#include "user_internal.h"

namespace {

using namespace kest::sdk::user;

int user_get(const char *name, KEST_USER **ppUser) {
    KEST_CHECK_PTR(name, -1);
    KEST_CHECK_PTR(ppUser, -1);
    KEST_CHECK_ARG('\0' != name[0], -1);
    if (name_kind(name) != KEST_USER_TYPE_LOCAL) return system_user_by_name(name, ppUser);
    auto key = upper(name, 492);
    if (!key) {
        KEST_LOG_ERR("KLIBCUnicodeUTF8StrUpper failed, str=%s", name);
        return -1;
    }
    const std::lock_guard<std::mutex> hold(lookup_mutex());
    // A set that was checked and has not changed since is read as it is:
    // the lock guards only its check and rebuild.
    if (KEST_USER_DB *settled = settled_lookup_db()) return KESTUserDBGet(settled, key->c_str(), ppUser);
    PwLock lock;
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    KEST_USER_DB *db = lookup_db();
    if (!db) return -1;
    const int rc = KESTUserDBGet(db, key->c_str(), ppUser);
    if (!lock.release()) return -1;
    return rc;
}

}  // namespace

extern "C" int KESTUserGet(const char *szName, KEST_USER **ppUser) noexcept {
    return KEST_GUARDED(-1, user_get(szName, ppUser));
}
