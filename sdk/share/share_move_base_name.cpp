/*
 * Copies what follows the last '/' of a path into the caller's buffer and returns 0. A missing
 * slash, nothing after it, or too little room gives -1 with the error set.
 */
#include <cstdio>
#include <cstring>

#include "share_internal.h"

// The last component; a path ending in '/' has none.
extern "C" int ShareMoveBaseName(const char *szPath, char *szOut, int cbOut) noexcept {
    const char *slash = szPath ? std::strrchr(szPath, '/') : nullptr;
    if (!slash || !slash[1] || !szOut || cbOut <= 0) {
        KEST_LOG_ERR("Bad parameters: %s", szPath ? szPath : "(null)");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The name plus its terminator must fit: with cbOut 8, names of at most 7 characters pass.
    if (std::strlen(slash + 1) >= static_cast<std::size_t>(cbOut)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", slash + 1);
    return 0;
}
