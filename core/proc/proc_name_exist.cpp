#include <string>
#include <string_view>

#include "kestguard.hpp"
#include "proc/proc_internal.h"

namespace {

int name_exist(const char *szName) {
    // A literal name, only ever an argument: "[nfsd]" is no pattern.
    const kest::core::PsListing listing = kest::core::ps_listing("-I", false);
    if (!listing.made) {
        KEST_LOG_ERR("no process listing: /bin/ps -I %s", listing.why.c_str());
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    std::string_view rest = listing.text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // The first line holding the name, unless a grep's.
        if (line.find(szName) == std::string_view::npos || line.find("grep") != std::string_view::npos) continue;
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" int KLIBCProcNameExist(const char *szName) noexcept {
    KEST_CHECK_PTR(szName, 0);
    return KEST_GUARDED(-1, name_exist(szName));
}
