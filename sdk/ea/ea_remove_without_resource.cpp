/*
 * Runs KESTEARemove with g_keep_resource set, so resource streams stay, then clears the flag.
 */
#include "ea_internal.h"

extern "C" int KESTEARemoveWithoutResource(const char *szPath, int fsType) noexcept {
    kest::sdk::ea::g_keep_resource = true;
    const int rc = KESTEARemove(szPath, fsType, nullptr);
    kest::sdk::ea::g_keep_resource = false;
    return rc;
}
