/*
 * Releases a set's range list and then the set itself; null is ignored.
 */
#include "port_range_internal.h"

extern "C" void KLIBPortRangeFree(KLIB_PORT_RANGE *pSet) noexcept {
    if (!pSet) return;
    KESTServiceConfPortListFree(pSet->head);
    kest::core::mem_free(pSet);
}
