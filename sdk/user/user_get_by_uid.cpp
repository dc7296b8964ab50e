#include "kestguard.hpp"
#include "user_internal.h"

namespace {

using namespace kest::sdk::user;

int from_database(unsigned uid, KEST_USER **ppUser) {
    PwLock lock;
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    KEST_USER_DB *db = lookup_db();
    if (!db) return -1;
    int rc = -1;
    auto name = db->pUid ? db_get_name(db->pUid, id_key(uid)) : std::nullopt;
    if (!name) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_USER);
    } else if (name_kind(*name) == KEST_USER_TYPE_LOCAL) {
        rc = KESTUserDBGet(db, name->c_str(), ppUser);
    }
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
