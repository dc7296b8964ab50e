/*
 * Turns the winbind and ldap name-service sources on or off through nsswitch_set.
 */
#include "domain_nss_internal.h"

extern "C" int KESTWinNsswitchSet(int on) noexcept {
    return kest::sdk::domain::nsswitch_set("winbind", "ldap", on);
}
