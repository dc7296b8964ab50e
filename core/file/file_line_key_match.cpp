#include "file/file_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileLineKeyMatch(const char *szLine, const char *szKey) {
    KEST_CHECK_PTR(szLine, 0);
    KEST_CHECK_PTR(szKey, 0);
    Scratch s;
    int r = line_key_is(szLine, szKey, s);
    if (r < 0) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
    return r;
}
