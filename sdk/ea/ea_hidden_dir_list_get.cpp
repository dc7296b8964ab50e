/*
 * Appends the hidden metadata names, in kHiddenNames order, to a caller's string list, for the C
 * entry KESTEAHiddenDirListGet.
 */
#include "ea_hidden_names.h"
#include "ea_internal.h"

using namespace kest::sdk::ea;

extern "C" int KESTEAHiddenDirListGet(KLIB_SZ_LIST **pList) noexcept {
    if (!pList) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A null list is allocated here with room for 512 entries; an existing list is appended to. A
    // failed push keeps the names pushed so far.
    if (!*pList && !(*pList = KLIBCSzListAlloc(512))) return -1;
    for (const char *h : kHiddenNames)
        if (KLIBCSzListPush(pList, h) < 0) return -1;
    return 0;
}
