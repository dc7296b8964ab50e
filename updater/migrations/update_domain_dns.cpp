/*
 * Applies a domain_dns value from the info file as the DNS setting, then removes that key whether
 * or not it was present.
 */
#include "kestnet.h"
#include "migrations/migrate_internal.h"

extern "C" int UpdateDomainDns(void) noexcept {
    char dns[32] = "";
    int rc = 0;
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "domain_dns", dns, sizeof dns, 0) > 0) rc = KESTNetDNSSet(dns);
    // Removed even when applying failed, and only the DNS call's result is returned.
    kest::updt::info_key_remove("domain_dns");
    return rc;
}
