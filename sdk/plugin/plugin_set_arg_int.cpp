/*
 * Sets a named plugin argument from an int by formatting it as decimal text.
 */
#include <cstdio>

#include "plugin_internal.h"

extern "C" int KESTPluginSetArgInt(KEST_PLUGIN *pPlugin, const char *szName, int value) noexcept {
    KEST_PLUGIN_KEEP_ERROR_CODE();
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return KESTPluginSetArg(pPlugin, szName, text);
}
