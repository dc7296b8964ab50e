/*
 * Points the name-service switch at LDAP when the info file marks the system LDAP-bound, or else
 * at winbind when it is domain-joined. LDAP wins when both are set, and with neither nothing is
 * called.
 */
#include "kestdomain.h"
#include "migrations/migrate_internal.h"

extern "C" int UpdateNsswitchConf(void) noexcept {
    if (KLIBCFileCheckKeyValue(KLIB_INFO_FILE, "ldapbinded", "yes", 0) == 1) {
        if (KESTLDAPNsswitchSet(1) != 0) {
            KEST_LOG_ERR("Failed to set ldap to [%s]", KEST_NSSWITCH_FILE);
            return -1;
        }
    } else if (KLIBCFileCheckKeyValue(KLIB_INFO_FILE, "domainjoined", "yes", 0) == 1) {
        if (KESTWinNsswitchSet(1) != 0) {
            KEST_LOG_ERR("Failed to set winbind to [%s]", KEST_NSSWITCH_FILE);
            return -1;
        }
    }
    return 0;
}
