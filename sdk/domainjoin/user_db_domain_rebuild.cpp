/*
 * Rebuilds the local user database from the domain user list when that list is new or has changed.
 * When forced, or when the list has expired, it first asks KESTWinGetDomainUG for a fresh list; if
 * that fails, an existing non-empty list is used instead. Returns 1 after a rebuild, 0 when
 * nothing was done and -1 on failure.
 */
#include <sys/stat.h>

#include "domain_list_internal.h"
#include "kestdomainjoin.h"
#include "kestuser.h"

extern "C" int KESTUserDBDomainRebuild(int force) noexcept {
    const char *list = KEST_DOMAIN_USER_LIST;
    if (force || KESTWinDomainUGIsExpired(list) == 1) {
        if (KESTWinGetDomainUG(0) != 0) {
            struct stat st {};
            if (::stat(list, &st) == 0 && st.st_size > 0) {
                KEST_LOG_ERR("KESTWinGetDomainUG(domain user) failed, using old data");
                return 0;
            }
            KEST_LOG_ERR("KESTWinGetDomainUG(domain user) failed.");
            return -1;
        }
    }
    struct stat st {};
    if (::stat(list, &st) != 0) {
        KEST_LOG(LOG_INFO, "%s not ready, skip rebuilding domain user db.", list);
        return 0;
    }
    // Forced calls skip the change test and always rebuild.
    if (!force) {
        KEST_USER_DB *db = KESTUserDBOpen();
        if (!db) {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        const int changed = KLIBCBdbFileIsChanged(db->pName, list, 0);
        KESTUserDBClose(db);
        if (changed < 0) {
            KEST_LOG_ERR("KLIBCBdbFileIsChanged [%s] failed", list);
            return -1;
        }
        if (changed == 0) return 0;
    }
    if (KESTUserDBRebuild() != 0) {
        KEST_LOG_ERR("user db rebuild failed, " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 1;
}
