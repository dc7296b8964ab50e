/*
 * Tells whether a bare name, or an absolute path's last component, is one of kHiddenNames: 1 or 0,
 * or -1 with the error state set.
 */
#include <cstring>

#include "ea_hidden_names.h"
#include "ea_internal.h"

using namespace kest::sdk::ea;

extern "C" int KESTEAIsHiddenDir(const char *szPath) noexcept {
    if (!szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *name = szPath;
    // Only an absolute path is cut at its last '/'; a relative one is compared whole.
    if (szPath[0] == '/') {
        const char *slash = std::strrchr(szPath, '/');
        name = slash + 1;
        if (!*name) {
            KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
            return -1;
        }
    }
    if (name[0] != '@' && name[0] != '.') return 0;
    for (const char *h : kHiddenNames)
        if (std::strcmp(name, h) == 0) return 1;
    return 0;
}
