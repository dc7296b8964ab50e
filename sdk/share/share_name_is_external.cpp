/*
 * Gives 1 when the name's class has the USB or eSATA bit, or whenever KESTExternalEUnitIsSupported
 * reports 1; NULL gives 0.
 */
#include "kesthw.h"
#include "share_internal.h"

extern "C" int KESTShareNameIsExternal(const char *szName, int *pClass) noexcept {
    if (!szName) return 0;
    const int cls = ShareNameClassGet(szName);
    if (pClass) *pClass = cls;
    return (cls & (KEST_SHARE_CLASS_USB | KEST_SHARE_CLASS_ESATA)) || KESTExternalEUnitIsSupported() == 1 ? 1 : 0;
}
