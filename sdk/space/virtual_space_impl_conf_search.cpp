/*
 * Returns the config that the type's row found with confSearch, or null when nothing matched.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" void *KESTVirtualSpaceImplConfSearch(int type, const VSPACE_SEARCH_ARGS *pArgs) noexcept {
    const VSPACE_IMPLEMENT *row = impl_row(type);
    if (!row || !pArgs || !pArgs->pConfigs || !row->confSearch) return nullptr;
    void *found = nullptr;
    return row->confSearch(pArgs, &found) > 0 ? found : nullptr;
}
