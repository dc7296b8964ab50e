/*
 * C entry telling whether a non-comment line's trimmed key equals szKey exactly.
 */
#include "file/file_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileLineKeyMatch(const char *szLine, const char *szKey) noexcept {
    KEST_CHECK_PTR(szLine, 0);
    KEST_CHECK_PTR(szKey, 0);
    return line_key_is(szLine, szKey) ? 1 : 0;
}
