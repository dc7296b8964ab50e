/*
 * Opens one collator for the locale that KLIBCUnicodeGetLocale reports and keeps it in g_collator;
 * every later call returns it. A failure is not cached, so the next call tries again.
 */
#include <unicode/ucol.h>

#include "internal.h"

namespace {
UCollator *g_collator = nullptr;  // kept for the life of the process
}  // namespace

extern "C" UCollator *KLIBCUnicodeOpenCollator(void) noexcept {
    if (g_collator) return g_collator;

    const char *locale = nullptr;
    if (KLIBCUnicodeGetLocale(0, &locale) < 0) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollator *coll = ucol_open(locale, &status);
    if (U_FAILURE(status) || !coll) {
        KEST_LOG_ERR("ucol_open(%s) failed: %s", locale, u_errorName(status));
        // ucol_open can hand back an object alongside a failure status, so it is closed.
        if (coll) ucol_close(coll);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return nullptr;
    }
    g_collator = coll;
    return g_collator;
}
