/*
 * Looks up one key within a section by reading the whole section into a temporary hash, then
 * copies the value into szValue, cut by snprintf to cbValue - 1 bytes.
 */
#include <cstdio>

#include "file/file_internal.h"
#include "kestcoreptr.hpp"

using namespace kest::core;

extern "C" int KLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                                        char *szValue, int cbValue) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szSection, -1);
    KEST_CHECK_PTR(szKey, -1);
    KEST_CHECK_PTR(szValue, -1);
    KEST_CHECK_ARG(0 < cbValue, -1);

    kest::HashPtr h(KLIBCSzHashAlloc(1024));
    if (!h) return -1;
    // A failed read, a missing section and a section without pairs all end up reported as
    // KLIB_ERR_SECTION_EMPTY.
    if (KLIBCFileGetSection(szFile, szSection, kest::inout(h)) <= 0) {
        KEST_SET_ERROR(KLIB_ERR_SECTION_EMPTY);
        return -1;
    }
    const char *value = KLIBCSzHashGetValue(h.get(), szKey);
    if (!value) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    std::snprintf(szValue, static_cast<std::size_t>(cbValue), "%s", value);
    return 0;
}
