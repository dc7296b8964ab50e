/*
 * Writes the Kerberos configuration for a join request's realm and servers, replacing the file
 * atomically with owner 0:0 and mode 0644. Each fprintf is checked, so any failed write makes the
 * lambda return false and the rewrite fail, giving -1. Success gives 1.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "domain_join_internal.h"
#include "kestdomainjoin.h"
#include "kestguard.hpp"
#include "kestrewrite.hpp"

namespace {

using namespace kest::sdk::domain;

int create_krb5_conf(const KEST_WIN_JOIN_INFO *info, int with_servers, int first_try) {
    KEST_CHECK_PTR(info, -1);
    const std::string realm = field(info->realm, sizeof info->realm);
    const std::vector<std::string> kdcs = server_entries(field(info->server, sizeof info->server));
    // DNS lookup of KDCs is turned off only when servers are written, at least one is named and
    // this is not the first try; e.g. withServers 1 with firstTry 1 still writes the kdc lines but
    // leaves lookup on.
    const bool named = with_servers && !kdcs.empty() && !first_try;
    kest::RewriteStatus st =
        kest::atomic_rewrite(KEST_KRB5_CONF_FILE, kest::RewriteOwner::given(0, 0, 0644), [&](FILE *f) {
            bool ok = std::fprintf(f, "[libdefaults]\n") >= 0 &&
                      std::fprintf(f, "\tdefault_realm = %s\n", realm.c_str()) >= 0 &&
                      std::fprintf(f, "\tdns_lookup_realm = true\n") >= 0 &&
                      std::fprintf(f, "\tdns_lookup_kdc = %s\n\n", named ? "false" : "true") >= 0 &&
                      std::fprintf(f, "[realms]\n") >= 0 && std::fprintf(f, "\t%s = {\n", realm.c_str()) >= 0;
            if (with_servers)
                for (const std::string &kdc : kdcs) ok = ok && std::fprintf(f, "\t\tkdc = %s\n", kdc.c_str()) >= 0;
            return ok && std::fprintf(f, "\t}\n") >= 0;
        });
    if (!st.ok()) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" int KESTWinCreateKrb5Conf(const KEST_WIN_JOIN_INFO *pInfo, int withServers, int firstTry) noexcept {
    return KEST_GUARDED(-1, create_krb5_conf(pInfo, withServers, firstTry));
}
