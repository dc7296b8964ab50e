/*
 * Compares a key's value in a file with szExpected: 1 when equal, valueIfAbsent when the key has
 * no value, and 0 when the values differ or the read fails.
 */
#include <cstring>

#include "file/file_internal.h"

extern "C" int KLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected,
                                      int valueIfAbsent) noexcept {
    KEST_CHECK_PTR(szFile, 0);
    KEST_CHECK_PTR(szKey, 0);
    KEST_CHECK_PTR(szExpected, 0);
    char value[512];
    // A value of 512 bytes or more fails this read, so it yields 0.
    int r = KLIBCFileGetKeyValue(szFile, szKey, value, sizeof value, 0);
    if (r < 0) {
        KEST_LOG(LOG_DEBUG, "KLIBCFileGetKeyValue(%s) failed " KEST_ERR_FMT, szFile, KEST_ERR_ARGS);
        return 0;
    }
    if (r == 0) return valueIfAbsent;
    return std::strcmp(value, szExpected) == 0 ? 1 : 0;
}
