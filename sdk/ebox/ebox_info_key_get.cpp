/*
 * Reads one key from an info file, returning 1 when KLIBCFileGetKeyValue reports a positive length
 * and 0 otherwise. cbValue must be positive.
 */
#include "ebox_internal.h"

extern "C" int KESTEBoxInfoKeyGet(const char *szKey, const char *szInfoFile, char *szValue, int cbValue) noexcept {
    KEST_CHECK_PTR(szKey, 0);
    KEST_CHECK_PTR(szInfoFile, 0);
    KEST_CHECK_PTR(szValue, 0);
    KEST_CHECK_ARG(0 < cbValue, 0);
    return KLIBCFileGetKeyValue(szInfoFile, szKey, szValue, cbValue, 0) > 0 ? 1 : 0;
}
