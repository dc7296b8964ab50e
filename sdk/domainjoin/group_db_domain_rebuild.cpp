/*
 * Keeps the domain group database in step with the domain group list. The list is refreshed when
 * forced or stale, and the database is rebuilt when forced or when the list differs from what the
 * database was last built from. Returns 1 after a rebuild, 0 when nothing was done, and -1 on
 * failure.
 */
#include <sys/stat.h>

#include "domain_list_internal.h"
#include "kestdomainjoin.h"
#include "kestuser.h"

extern "C" int KESTGroupDBDomainRebuild(int force) noexcept {
    const char *list = KEST_DOMAIN_GROUP_LIST;
    if (force || KESTWinDomainUGIsExpired(list) == 1) {
        // The refresh only starts a builder, so on success the list checked below may still be the
        // older one. A failed refresh is passed over when a non-empty older list exists.
        if (KESTWinGetDomainUG(1) != 0) {
            struct stat st {};
            if (::stat(list, &st) == 0 && st.st_size > 0) {
                KEST_LOG_ERR("KESTWinGetDomainUG(domain group) failed, using old data");
                return 0;
            }
            KEST_LOG_ERR("KESTWinGetDomainUG(domain group) failed.");
            return -1;
        }
    }
    struct stat st {};
    // With no list yet there is nothing to build from, so 0 is returned rather than failure.
    if (::stat(list, &st) != 0) {
        KEST_LOG(LOG_INFO, "%s not ready, skip rebuilding domain group db.", list);
        return 0;
    }
    if (!force) {
        KEST_GROUP_DB *db = KESTGroupDBOpen();
        if (!db) {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        // Below 0 is an error and 0 means the list is unchanged; the database is closed before
        // either result is acted on.
        const int changed = KLIBCBdbFileIsChanged(db->pName, list, 0);
        KESTGroupDBClose(db);
        if (changed < 0) {
            KEST_LOG_ERR("KLIBCBdbFileIsChanged [%s] failed", list);
            return -1;
        }
        if (changed == 0) return 0;
    }
    // A forced call reaches this point without the change check.
    if (KESTGroupDBRebuild() != 0) {
        KEST_LOG_ERR("group db rebuild failed, " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 1;
}
