#include <sys/stat.h>

#include "service_internal.h"

extern "C" int KESTServiceHomeStateGet(int id, const int *pUid) noexcept {
    using kest::sdk::service::key_is_yes;
    if (id != KEST_SERVICE_HOME_LOCAL && id != KEST_SERVICE_HOME_DOMAIN && id != KEST_SERVICE_HOME_LDAP) return 0;
    if (!key_is_yes(KLIB_INFO_FILE, "userHomeEnable")) return 0;
    struct stat st;
    if (::lstat("/var/services/homes", &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    if (id == KEST_SERVICE_HOME_DOMAIN && !key_is_yes(KLIB_INFO_FILE, "enableduserhome")) return 0;
    if (id == KEST_SERVICE_HOME_LDAP && !key_is_yes(KLIB_INFO_FILE, "enableluserhome")) return 0;
    // The system's own accounts have no home here.
    if (id == KEST_SERVICE_HOME_LOCAL && pUid && ((*pUid >= 1 && *pUid <= 1023) || *pUid == 1025)) return 0;
    return 1;
}
