#include <stdlib.h>

#include "kestguard.hpp"
#include "kestrun.hpp"
#include "plugin_internal.h"

using namespace kest::sdk::plugin;

namespace {

// The runner child: an environment of PATH and the arguments alone, then
// every script in turn. A failing script is logged and the next one runs.
int run_scripts(const KEST_PLUGIN *p, int stage) {
    if (::clearenv() != 0 || ::setenv("PATH", kScriptPath, 1) != 0) return 1;
    const KLIB_SZ_HASH *args = p->args;
    for (int i = 0; args && i < args->nBuckets; ++i) {
        const KLIB_SZ_HASH_SLOT &slot = args->slots[i];
        if (slot.key && ::setenv(slot.key, slot.value, 1) != 0) return 1;
    }
    const char *flag = stage == KEST_PLUGIN_PRE ? "--pre" : "--post";
    for (int i = 0; p->scripts && i < p->scripts->nItem; ++i) {
        const char *script = p->scripts->items[i];
        int rc;
        if (KLIBCFileExist(script)) {
            rc = KLIBCProcTimedExecWithEnv(kScriptSeconds, script, flag, static_cast<char *>(nullptr));
        } else {
            KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
            rc = -1;
        }
        if (rc < 0)
            KEST_LOG_ERR("Fail to execute service plugin script (%s %d) " KEST_ERR_FMT, script, stage, KEST_ERR_ARGS);
    }
    return 0;
}

int plugin_action(int stage, const KEST_PLUGIN *p) {
    // The runner's standard descriptors go to /dev/null; its status is
    // collected even when the caller lets the kernel discard its children's.
    kest::Options o;
    o.input = kest::Input::DevNull;
    o.output = kest::Output::DevNull;
    o.errors = kest::Errors::DevNull;
    o.system_signals = false;
    o.keep_status = true;
    const kest::Result r = kest::run(kest::Call{[p, stage] { return run_scripts(p, stage); }}, o);
    if (r.not_started()) {
        KEST_SET_ERROR(KLIB_ERR_FORK_FAILED);
        return -1;
    }
    if (!r.ok(kest::Policy::AnyNonZeroFails)) {
        KEST_SET_ERROR(KLIB_ERR_UNICODE);  // 0x8000 also reports a failed script runner
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTPluginAction(int stage, KEST_PLUGIN *pPlugin) noexcept {
    KEST_PLUGIN_KEEP_ERROR_CODE();
    int rc;
    if (!pPlugin || (stage != KEST_PLUGIN_PRE && stage != KEST_PLUGIN_POST)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        rc = -1;
    } else if (!pPlugin->initialised) {
        return 0;
    } else {
        rc = KEST_GUARDED(-1, plugin_action(stage, pPlugin));
    }
    if (rc != 0) KEST_LOG_ERR("Plugin action Failed " KEST_ERR_FMT, KEST_ERR_ARGS);
    return rc;
}
