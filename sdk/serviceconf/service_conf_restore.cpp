/*
 * Moves each staged copy back over its live path, in the order staged_paths gives, so the copies
 * are used up.
 */
#include "kestguard.hpp"
#include "kestserviceconf.h"
#include "service_conf_staged.h"

using namespace kest::sdk::service;

namespace {

int restore(const KEST_SERVICE_CONF_FILE *rq) {
    std::vector<std::string> paths;
    if (!staged_paths(rq, &paths)) return -1;
    for (const std::string &p : paths)
        if (!copy_path(staged_copy(p), p, true)) return -1;
    return 0;
}

}  // namespace

extern "C" int KESTServiceConfRestore(const KEST_SERVICE_CONF_FILE *pRequest) noexcept {
    return KEST_GUARDED(-1, restore(pRequest));
}
