#include <string>
#include <string_view>

#include "kestguard.hpp"
#include "kestrun.hpp"
#include "proc/proc_internal.h"

namespace {

int name_exist(const char *szName) {
    // A literal name, only ever an argument: "[nfsd]" is no pattern.
    kest::Options options;
    options.output = kest::Output::Capture;
    options.system_signals = false;
    const kest::Result listing = kest::run(kest::Argv{{"/bin/ps", "-I"}}, options);
    std::string_view rest = listing.output();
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
    return KEST_GUARDED(0, name_exist(szName));
}
