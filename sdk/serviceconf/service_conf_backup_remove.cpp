/*
 * Removes the staged copy of each path the request selects. It keeps going after a failure so that
 * every copy is tried, and returns -1 if any removal failed.
 */
#include "kestguard.hpp"
#include "kestserviceconf.h"
#include "service_conf_staged.h"

using namespace kest::sdk::service;

namespace {

int backup_remove(const KEST_SERVICE_CONF_FILE *rq) {
    std::vector<std::string> paths;
    if (!staged_paths(rq, &paths)) return -1;
    bool ok = true;
    // The call comes before the && so that an earlier failure never short-circuits later removals.
    for (const std::string &p : paths) ok = remove_path(staged_copy(p)) && ok;
    return ok ? 0 : -1;
}

}  // namespace

extern "C" int KESTServiceConfBackupRemove(const KEST_SERVICE_CONF_FILE *pRequest) noexcept {
    return KEST_GUARDED(-1, backup_remove(pRequest));
}
