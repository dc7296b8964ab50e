/*
 * Stores one environment value for the run's scripts, replacing any earlier value of that name.
 */
#include "plugin_internal.h"

extern "C" int KESTPluginSetArg(KEST_PLUGIN *pPlugin, const char *szName, const char *szValue) noexcept {
    KEST_PLUGIN_KEEP_ERROR_CODE();
    KEST_CHECK_PTR(pPlugin, -1);
    // A context never initialised, or already exited, has no hash and gives -1.
    KEST_CHECK_PTR(pPlugin->args, -1);
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_ARG(0 != *szName, -1);
    KEST_CHECK_PTR(szValue, -1);
    return KLIBCSzHashSetValue(&pPlugin->args, szName, szValue) < 0 ? -1 : 0;
}
