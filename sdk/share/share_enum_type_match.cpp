/*
 * Ignores the ops argument and returns KESTShareDBEnumTypeMatched for the share and filter.
 */
#include "share_internal.h"

extern "C" int ShareEnumTypeMatch(KEST_SHARE_DB_ENUM_OPS *, const KESTSHARE *pShare, int filter) noexcept {
    return KESTShareDBEnumTypeMatched(pShare, filter);
}
