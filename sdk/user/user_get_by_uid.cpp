/*
 * Looks up a user by uid. The kept user set's uid database maps the uid to a name, and
 * KESTUserDBGet reads that name. When this path fails in any way, including a lock failure, the
 * system's account look-up answers instead.
 */
#include "kestguard.hpp"
#include "user_internal.h"

namespace {

using namespace kest::sdk::user;

int by_uid(KEST_USER_DB *db, unsigned uid, KEST_USER **ppUser) {
    auto name = db->pUid ? db_get_name(db->pUid, id_key(uid)) : std::nullopt;
    if (!name) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_USER);
        return -1;
    }
    // Domain and LDAP names fall through to the system look-up, and no code is set here.
    if (name_kind(*name) != KEST_USER_TYPE_LOCAL) return -1;
    return KESTUserDBGet(db, name->c_str(), ppUser);
}

int from_database(unsigned uid, KEST_USER **ppUser) {
    const std::lock_guard<std::mutex> hold(lookup_mutex());
    // While settled_lookup_db vouches for the kept set, it is read without the pw lock.
    if (KEST_USER_DB *settled = settled_lookup_db()) return by_uid(settled, uid, ppUser);
    PwLock lock;
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    KEST_USER_DB *db = lookup_db();
    if (!db) return -1;
    const int rc = by_uid(db, uid, ppUser);
    if (!lock.release()) return -1;
    return rc;
}

int user_get_by_uid(unsigned uid, KEST_USER **ppUser) {
    KEST_CHECK_PTR(ppUser, -1);
    if (from_database(uid, ppUser) == 0) return 0;
    return system_user_by_uid(uid, ppUser);
}

}  // namespace

extern "C" int KESTUserGetByUid(uint32_t uid, KEST_USER **ppUser) noexcept {
    return KEST_GUARDED(-1, user_get_by_uid(uid, ppUser));
}
