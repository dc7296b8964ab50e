/*
 * Copies each path the request selects to its process-specific staged copy. If any copy fails, the
 * staged copies of every known path are removed, not only this request's, and the call returns -1.
 */
#include "kestguard.hpp"
#include "kestserviceconf.h"
#include "service_conf_staged.h"

using namespace kest::sdk::service;

namespace {

int backup(const KEST_SERVICE_CONF_FILE *rq) {
    std::vector<std::string> paths;
    if (!staged_paths(rq, &paths)) return -1;
    for (const std::string &p : paths) {
        // The copy is made with move false, so the live path stays in place.
        if (!copy_path(p, staged_copy(p), false)) {
            // No half set of copies is left behind.
            for (const std::string &any : all_staged_paths()) remove_path(staged_copy(any));
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int KESTServiceConfBackup(const KEST_SERVICE_CONF_FILE *pRequest) noexcept {
    return KEST_GUARDED(-1, backup(pRequest));
}
