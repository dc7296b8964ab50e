/*
 * Adds the pairs from one section's body to the caller's hash. Lines up to and including the
 * header that line_names_section accepts are skipped, and the body ends at the next line that
 * begins with '['. Returns the hash's item count, or -1.
 */
#include "file/file_internal.h"
#include "kestcoreptr.hpp"

using namespace kest::core;

extern "C" int KLIBCFileGetSection(const char *szFile, const char *szSection, KLIB_SZ_HASH **pHash) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szSection, -1);
    KEST_CHECK_PTR(pHash, -1);
    KEST_CHECK_PTR(*pHash, -1);

    kest::ListPtr pair(KLIBCSzListAlloc(0));
    if (!pair) return -1;
    FileBuf buf;
    if (int c = read_path_all(szFile, buf)) {
        KEST_SET_ERROR(c);
        return -1;
    }
    const std::string_view name(szSection);
    bool inside = false;
    int rc = 0;
    Scratch s;
    for_each_line(buf.view(), [&](std::string_view raw) {
        std::string_view line = logical_line(raw);
        if (!inside) {
            // The header line itself is never read as a pair.
            inside = line_names_section(line, name);
            return true;
        }
        if (begins_section(line)) return false;  // any '[' line ends the body
        const int c = pair_line_add(line, s, kest::inout(pair), pHash);
        if (c == 0) return true;
        if (c > 0) KEST_SET_ERROR(c);
        rc = -1;
        return false;
    });
    return rc < 0 ? -1 : (*pHash)->nItems;
}
