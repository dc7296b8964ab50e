/*
 * Looks up a symbol in the high-availability library after KESTHADlInit takes one more reference,
 * which the caller drops with KESTHADlClose; a missing symbol still gives 0, with NULL stored.
 */
#include <dlfcn.h>

#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTHADlGetFP(const char *szSymbol, void **ppFn) noexcept {
    if (!ppFn || !szSymbol) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Failed to KESTHADlGetFP: %s.\n", szSymbol ? szSymbol : "(null)");
        return -1;
    }
    const int r = KESTHADlInit();
    if (r == -2) return -2;
    if (r != 0) {
        KEST_LOG_ERR("Failed to KESTHADlGetFP: %s.\n", szSymbol);
        return -1;
    }
    ::dlerror();
    *ppFn = ::dlsym(ha_dl().handle, szSymbol);
    ::dlerror();
    return 0;
}
