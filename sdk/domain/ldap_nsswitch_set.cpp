/*
 * Switches ldap on or off on the three databases; when switching on, winbind is removed and then
 * added back after ldap.
 */
#include "domain_nss_internal.h"

extern "C" int KESTLDAPNsswitchSet(int on) noexcept {
    return kest::sdk::domain::nsswitch_set("ldap", "winbind", on);
}
