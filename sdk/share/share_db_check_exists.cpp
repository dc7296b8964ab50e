/*
 * Looks up a share key and, when a buffer is given, copies a NUL-terminated string out of the
 * stored value into szOut; returns 1 when the key exists and any copy fit, 0 otherwise with an
 * error set.
 */
#include <cstring>

#include "share_internal.h"

extern "C" int KESTShareDBCheckExists(KEST_SHARE_DB *pDb, const char *szKey, int cbKey, char *szOut,
                                      int cbOut) noexcept {
    using namespace kest::sdk::share;
    if (!pDb || !pDb->pDb || !szKey || cbKey < 0 || (!szOut && cbOut != 0)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    void *value = nullptr;
    std::size_t len = 0;
    // The length passed includes the terminating NUL, so cbKey counts the characters only.
    if (KLIBCBdbGet(pDb->pDb, szKey, static_cast<std::size_t>(cbKey) + 1, &value, &len) != 0) {
        KLIBCBdbFree(value);
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_SHARE);
        return 0;
    }
    int rc = 1;
    if (szOut && cbOut > 0) {
        const auto *v = static_cast<const unsigned char *>(value);
        std::size_t at = len;
        if (len >= kPackedHeader) {
            // A long enough value holds a little-endian 32-bit offset in bytes 4..7, and the
            // string starts 4 bytes past it (offset 20 gives byte 24); a shorter value starts at
            // len and always fails below.
            const std::uint32_t off = static_cast<std::uint32_t>(v[4]) | static_cast<std::uint32_t>(v[5]) << 8 |
                                      static_cast<std::uint32_t>(v[6]) << 16 | static_cast<std::uint32_t>(v[7]) << 24;
            at = static_cast<std::size_t>(off) + 4;
        }
        const void *nul = at < len ? std::memchr(v + at, '\0', len - at) : nullptr;
        if (!nul) {
            szOut[0] = '\0';
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            rc = 0;
        } else {
            const std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - (v + at));
            if (n >= static_cast<std::size_t>(cbOut)) {
                KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
                rc = 0;
            } else {
                std::memcpy(szOut, v + at, n + 1);
            }
        }
    }
    KLIBCBdbFree(value);
    return rc;
}
