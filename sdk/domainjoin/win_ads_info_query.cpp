/*
 * Asks each controller in a server list for its ADS report, written to the adsinfo file. For each
 * server it tries the -w, -S and -I forms of kNetTool's ads info in turn, and stops at the first
 * that exits zero. An empty or NULL list is an invalid argument.
 */
#include <string>
#include <vector>

#include "domain_join_internal.h"
#include "kestdomainjoin.h"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::domain;

int ads_info_query(const char *servers) {
    const std::vector<std::string> entries = server_entries(servers ? servers : "");
    if (entries.empty()) {
        KEST_LOG_ERR("Invalid parameter, empty IP list");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    for (const std::string &server : entries)
        for (const char *how : {"-w", "-S", "-I"})
            if (run_into({kNetTool, "ads", "info", how, server}, KEST_DOMAIN_ADSINFO_FILE, nullptr, false)
                    .ok(kest::Policy::AnyNonZeroFails))
                return 0;
    KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
    return -1;
}

}  // namespace

extern "C" int KESTWinAdsInfoQuery(const char *szServers) noexcept {
    return KEST_GUARDED(-1, ads_info_query(szServers));
}
