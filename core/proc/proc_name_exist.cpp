#include <new>
#include <string>
#include <string_view>

#include "kestrun.hpp"
#include "proc/proc_internal.h"

extern "C" int KLIBCProcNameExist(const char *szName) {
    KEST_CHECK_ARG(((void *)0) != szName, 0);
    try {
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
            if (line.find(szName) == std::string_view::npos || line.find("grep") != std::string_view::npos)
                continue;
            return 1;
        }
    } catch (const std::bad_alloc &) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    }
    return 0;
}
