/*
 * Adds the pair of each non-comment line of a file to the caller's hash through pair_line_add and
 * stops at the first failure. Returns the hash's item count, or -1.
 */
#include "file/file_internal.h"
#include "kestcoreptr.hpp"

using namespace kest::core;

extern "C" int KLIBCFileGetPair(const char *szFile, KLIB_SZ_HASH **pHash) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(pHash, -1);
    KEST_CHECK_PTR(*pHash, -1);

    FileBuf buf;
    if (int c = read_path_all(szFile, buf)) {
        KEST_SET_ERROR(c);
        return -1;
    }
    kest::ListPtr pair(KLIBCSzListAlloc(0));
    if (!pair) return -1;
    Scratch s;
    int rc = 0;
    for_each_line(buf.view(), [&](std::string_view raw) {
        std::string_view line = logical_line(raw);
        if (is_comment(line)) return true;
        const int c = pair_line_add(line, s, kest::inout(pair), pHash);
        if (c == 0) return true;
        // A negative result has already set the error state, so only a positive code is recorded
        // here.
        if (c > 0) KEST_SET_ERROR(c);
        rc = -1;
        return false;
    });
    return rc < 0 ? -1 : (*pHash)->nItems;
}
