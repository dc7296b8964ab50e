/*
 * Writes a status word, truncated to cbOut: "normal" with no low status bits set, "other" when the
 * encrypted bit is clear, else "encrypt" or "decrypt" by the locked bit.
 */
#include <cstdio>

#include "share_internal.h"

extern "C" int KESTShareStatusStrGet(uint32_t attr, char *szOut, int cbOut) noexcept {
    if (!szOut || cbOut <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *word = "normal";
    if (attr & 0xF) {
        if (!(attr & KEST_SHARE_ATTR_ENCRYPTED))
            word = "other";
        else
            word = (attr & KEST_SHARE_ATTR_LOCKED) ? "encrypt" : "decrypt";
    }
    std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", word);
    return 0;
}
