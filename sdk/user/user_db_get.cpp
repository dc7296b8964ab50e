/*
 * Reads one user by uppercased name. The name table's line is parsed as passwd fields. A non-local
 * name becomes a user with an empty hash, expiry -1 and no extra data. A local user also needs a
 * shadow entry, while the misc entry is optional. The gecos field is colon-decoded, and the misc
 * number is set after KESTUserAlloc builds the record.
 */
#include <cstring>

#include "kestguard.hpp"
#include "user_internal.h"

namespace {

using namespace kest::sdk::user;

int user_db_get(KEST_USER_DB *db, const char *key, KEST_USER **ppUser) {
    KEST_CHECK_PTR(db, -1);
    KEST_CHECK_PTR(key, -1);
    KEST_CHECK_PTR(ppUser, -1);
    if (!db->pName) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    const std::string k(key);
    auto value = db_get_name(db->pName, k);
    // Only a not-found error becomes KLIB_ERR_NO_SUCH_USER, and any other error is kept as set.
    if (!value) {
        if (KLIBCErrorGet() == KLIB_ERR_NOT_FOUND) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_USER);
        return -1;
    }
    auto pw = passwd_fields(*value);
    if (!pw) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    if (pw->name.empty()) {
        KEST_SET_ERROR(kErrEmptyName);
        return -1;
    }
    auto uid = decimal_field(pw->uid);
    auto gid = decimal_field(pw->gid);
    if (!uid || !gid) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    const std::string name(pw->name), home(pw->home), shell(pw->shell), gecos_raw(pw->gecos);
    if (name_kind(name) != KEST_USER_TYPE_LOCAL)
        return KESTUserAlloc(ppUser, name.c_str(), "", static_cast<int32_t>(*uid), static_cast<int32_t>(*gid),
                             gecos_raw.c_str(), home.c_str(), shell.c_str(), -1, 0, "");
    if (!db->pShadow) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    auto shadow_value = db_get_name(db->pShadow, k);
    // A missing shadow entry keeps db_get_name's error untranslated.
    if (!shadow_value) return -1;
    auto sh = shadow_fields(*shadow_value);
    if (!sh) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    if (sh->name.empty()) {
        KEST_SET_ERROR(kErrEmptyName);
        return -1;
    }
    MiscFields misc;
    std::optional<std::string> misc_value;
    // With no misc table or no entry, misc keeps its default-constructed fields.
    if (db->pMisc) {
        misc_value = db_get_name(db->pMisc, k);
        if (misc_value) {
            auto m = misc_fields(*misc_value);
            if (!m) {
                KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
                return -1;
            }
            misc = *m;
        }
    }
    std::string gecos(gecos_raw.size() + 1, '\0');
    const int n = KLIBCStrDecodeColon(gecos_raw.c_str(), gecos.data(), static_cast<int>(gecos.size()));
    if (n < 0) return -1;
    gecos.resize(static_cast<std::size_t>(n));
    const std::string hash(sh->hash), extra(misc.extra);
    // The flag is 1 when min >= max. For example, min 0 and max 0 give 1, while min 0 and max
    // 99999 give 0.
    if (KESTUserAlloc(ppUser, name.c_str(), hash.c_str(), static_cast<int32_t>(*uid), static_cast<int32_t>(*gid),
                      gecos.c_str(), home.c_str(), shell.c_str(), static_cast<int32_t>(sh->expire),
                      sh->min >= sh->max ? 1 : 0, extra.c_str()) != 0)
        return -1;
    (*ppUser)->misc = static_cast<int32_t>(misc.number);
    return 0;
}

}  // namespace

extern "C" int KESTUserDBGet(KEST_USER_DB *pDb, const char *szUpperName, KEST_USER **ppUser) noexcept {
    return KEST_GUARDED(-1, user_db_get(pDb, szUpperName, ppUser));
}
