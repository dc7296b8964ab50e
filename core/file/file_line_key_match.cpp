#include "file/file_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileLineKeyMatch(const char *szLine, const char *szKey) {
    KEST_CHECK_ARG(((void *)0) != szLine, 0);
    KEST_CHECK_ARG(((void *)0) != szKey, 0);
    return line_key_is(szLine, szKey) ? 1 : 0;
}
