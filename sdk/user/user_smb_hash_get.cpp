/*
 * Copies a user's LM and NT hash strings from the kept user set's smb database into two caller
 * buffers of exactly 33 bytes each. The upper-cased name is the key. The set is read under
 * lookup_mutex() and the pw lock, after lookup_db rechecks it.
 */
#include <cstring>

#include "kestguard.hpp"
#include "user_internal.h"

namespace {

using namespace kest::sdk::user;

constexpr int kHashSize = 33;

int smb_hash_get(const char *name, char *lm, int cbLm, char *nt, int cbNt) {
    KEST_CHECK_PTR(name, -1);
    KEST_CHECK_PTR(lm, -1);
    KEST_CHECK_PTR(nt, -1);
    KEST_CHECK_ARG(kHashSize == cbLm, -1);
    KEST_CHECK_ARG(kHashSize == cbNt, -1);
    auto key = upper(name, 492);
    if (!key) return -1;
    const std::lock_guard<std::mutex> hold(lookup_mutex());
    PwLock lock;
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    KEST_USER_DB *db = lookup_db();
    if (!db) return -1;
    int rc = -1;
    if (!db->pSmb) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
    } else if (auto line = db_get_name(db->pSmb, *key); !line) {
        if (KLIBCErrorGet() == KLIB_ERR_NOT_FOUND) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_USER);
    } else {
        auto f = split_fields(*line);
        // The hashes are fields 2 and 3 of the seven ':' fields. Each must be under 33 bytes to
        // fit its buffer with the NUL.
        if (f.size() != 7 || f[2].size() >= kHashSize || f[3].size() >= kHashSize) {
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        } else {
            std::memcpy(lm, f[2].data(), f[2].size());
            lm[f[2].size()] = '\0';
            std::memcpy(nt, f[3].data(), f[3].size());
            nt[f[3].size()] = '\0';
            rc = 0;
        }
        // The hashes are as good as passwords: the copy goes.
        std::fill(line->begin(), line->end(), '\0');
    }
    // A failed unlock fails the call even after the hashes were copied.
    if (!lock.release()) return -1;
    return rc;
}

}  // namespace

extern "C" int KESTUserSmbHashGet(const char *szName, char *szLm, int cbLm, char *szNt, int cbNt) noexcept {
    return KEST_GUARDED(-1, smb_hash_get(szName, szLm, cbLm, szNt, cbNt));
}
