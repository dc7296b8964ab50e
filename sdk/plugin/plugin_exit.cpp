/*
 * Frees a plug-in context's script list and arguments and zeroes its fields, keeping the caller's
 * error code.
 */
#include "plugin_internal.h"

extern "C" int KESTPluginExit(KEST_PLUGIN *pPlugin) noexcept {
    KEST_PLUGIN_KEEP_ERROR_CODE();
    KEST_CHECK_PTR(pPlugin, -1);
    KLIBCSzListFree(pPlugin->scripts);
    KLIBCSzHashFree(pPlugin->args);
    pPlugin->scripts = nullptr;
    pPlugin->args = nullptr;
    pPlugin->initialised = 0;
    return 0;
}
