#include "file/file_internal.h"
#include "kestcoreptr.hpp"

using namespace kest::core;

extern "C" int KLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                                        const char *szValue, const char *szFormat) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szSection, -1);
    KEST_CHECK_PTR(szKey, -1);
    KEST_CHECK_PTR(szValue, -1);
    KEST_CHECK_ARG(NULL != szFormat, -1);
    // A key the section read does not give back would be written anew on
    // every call ('#' and ';' lines stay behind as comments when it is).
    KEST_CHECK_ARG(key_reads_back(szKey), -1);

    kest::HashPtr h(KLIBCSzHashAlloc(1024));
    if (!h) return -1;
    const int read = KLIBCFileGetSection(szFile, szSection, kest::inout(h));
    if (read == 0) KEST_SET_ERROR(KLIB_ERR_SECTION_EMPTY);
    if (read <= 0) return -1;
    if (KLIBCSzHashSetValue(kest::inout(h), szKey, szValue) < 0) return -1;
    if (KLIBCFileSetSection(szFile, szSection, nullptr, h.get(), szFormat) <= 0) return -1;
    return 0;
}
