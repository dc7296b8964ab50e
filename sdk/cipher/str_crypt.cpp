/*
 * Scrambles a terminated string in place of a byte count by handing its length to KESTBufCrypt.
 */
#include <cstring>

#include "cipher_internal.h"

extern "C" int KESTStrCrypt(const char *szText, char *szOut, int cbOut) noexcept {
    if (!szText || !szOut) {
        KEST_LOG_BARE(LOG_ERR, "%s " KEST_FN_FMT ": wrong parameters", KEST_SRC, KEST_FN_ARGS("KESTStrCrypt"));
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const std::size_t len = std::strlen(szText);
    // The output must also hold the terminator: a 5-character text needs cbOut of at least 6.
    if (cbOut < 0 || len >= static_cast<std::size_t>(cbOut)) {
        KEST_LOG_BARE(LOG_ERR, "%s " KEST_FN_FMT ": iLen is not enough!!", KEST_SRC, KEST_FN_ARGS("KESTStrCrypt"));
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    // KESTBufCrypt zeroes all cbOut bytes first, so the byte after the text stays zero and
    // terminates it.
    int size = cbOut;
    return KESTBufCrypt(szText, static_cast<int>(len), szOut, &size);
}
