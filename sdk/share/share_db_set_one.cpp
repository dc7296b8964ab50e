/*
 * Stores one parsed smb.conf section. A type 0 section is a share: a record is built from its
 * key/value hash, then stored. A type 1 section is a list and goes to KLIBCListDBSet. Any other
 * type fails with KLIB_ERR_SECTION_EMPTY.
 */
#include "share_build_internal.h"
#include "share_internal.h"

extern "C" int ShareDBSetOne(KEST_SHARE_DB *pDb, const KLIB_SZ_LIST *pList, const KLIB_SZ_HASH *pHash,
                             const char *szSection, int secType) noexcept {
    if (!pDb || !pDb->pDb || !szSection) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (secType == 0) {
        // A share section without a single key is refused before any record is built.
        if (!pHash || pHash->nItems < 1) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        KESTSHARE *share = ShareAllocFromConf(szSection, pHash);
        if (!share) {
            KEST_LOG_ERR("ShareAllocFromConf [%s] failed. kesterr=0x%04X", szSection,
                         static_cast<unsigned>(KLIBCErrorGet()));
            return -1;
        }
        // A build's own file: the share is already the exact-sized copy a
        // set would make.
        const auto *build = kest::sdk::share::build_accounts();
        int rc;
        // When the handle is the one a build is filling, store_new is called directly, skipping
        // KESTShareDBSet's writer copy and second allocation; a section name seen twice then fails
        // with KLIB_ERR_SHARE_INVALID.
        if (build && build->db == pDb) {
            const auto key = kest::sdk::share::share_key(szSection);
            rc = key ? kest::sdk::share::store_new(pDb, *key, share) : -1;
        } else {
            rc = KESTShareDBSet(pDb, nullptr, share);
        }
        if (rc != 0) KEST_LOG_ERR("KESTShareDBSet failed. kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
        // The built record is freed on every path once the store has run, whether it succeeded or
        // not.
        KESTShareFree(share);
        return rc;
    }
    if (secType == 1) {
        // A list section with no items is refused, as an empty share section is.
        if (!pList || pList->nItem < 1) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        if (KLIBCListDBSet(pDb->pDb, szSection, pList) != 0) {
            KEST_LOG_ERR("KLIBCListDBSet [%s] failed. kesterr=0x%04X", szSection, static_cast<unsigned>(KLIBCErrorGet()));
            return -1;
        }
        return 0;
    }
    KEST_LOG_ERR("section type is unexpected! iSecType=%d", secType);
    KEST_SET_ERROR(KLIB_ERR_SECTION_EMPTY);
    return -1;
}
