/*
 * Returns the row's config list, or null when the type or its hook is missing.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" void *KESTVirtualSpaceImplConfigGet(int type) noexcept {
    const VSPACE_IMPLEMENT *row = impl_row(type);
    return row && row->configGet ? row->configGet() : nullptr;
}
