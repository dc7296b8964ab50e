/*
 * Frees a config list through the row's configFree; unknown types and null lists are ignored.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" void KESTVirtualSpaceImplConfigFree(int type, void *pConfigs) noexcept {
    const VSPACE_IMPLEMENT *row = impl_row(type);
    if (pConfigs && row && row->configFree) row->configFree(pConfigs);
}
