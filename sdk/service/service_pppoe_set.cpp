#include "kestguard.hpp"
#include "kestrun.hpp"
#include "service_pppoe_internal.h"

namespace {

using namespace kest::sdk::service;

int pppoe_set(int op) {
    if (op == 0) {
        if (KLIBCINFOSetKeyValue(kPPPoEEnableKey, "no") != 0) {
            KLIBCINFOSetKeyValue(kPPPoEEnableKey, "yes");
            return -1;
        }
        // Stopping a link that is already down is no failure.
        kest::run(kest::Shell{kPPPoEStopLine});
        return 0;
    }
    int ret = -1;
    if (KLIBCINFOSetKeyValue(kPPPoEEnableKey, "yes") == 0) {
        const kest::Result r = kest::run(kest::Shell{kPPPoEStartLine});
        if (r.ok(kest::Policy::AnyNonZeroFails)) return 0;
        // The start script's own word for a link it could not bring up.
        if (r.exit_code() == 19) ret = 19;
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
    }
    KLIBCINFOSetKeyValue(kPPPoEEnableKey, "no");
    return ret;
}

}  // namespace

extern "C" int KESTServicePPPoESet(int op) noexcept {
    KEST_CHECK_ARG((op == 1 || op == 0), -1);
    return KEST_GUARDED(-1, pppoe_set(op));
}
