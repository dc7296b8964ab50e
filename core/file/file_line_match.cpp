/*
 * C entry matching one line against a pattern by prefix, suffix, caseless or substring rules.
 */
#include "file/file_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags) noexcept {
    KEST_CHECK_PTR(szLine, 0);
    KEST_CHECK_PTR(szPattern, 0);
    KEST_CHECK_ARG(0 <= flags, 0);
    LineMatcher m;
    // Running short of memory in either step also returns 0, told apart from a miss only by the
    // error set.
    int r = m.init(szPattern, flags) == 0 ? m.match(szLine) : -1;
    if (r < 0) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
    return r;
}
