/*
 * Splits a "key=value" line at its first '=' and pushes the trimmed key, then the trimmed value,
 * onto *list; it returns 0 or -1. A line without '=' or an empty key is rejected. The work is done
 * on a heap copy, which the unique_ptr frees on every return.
 */
#include <cstring>
#include <memory>

#include "internal.h"

extern "C" int KLIBCStrSepPair(const char *line, KLIB_SZ_LIST **list) noexcept {
    KEST_CHECK_PTR(line, -1);
    KEST_CHECK_PTR(list, -1);
    KEST_CHECK_PTR(*list, -1);
    const char *eq = std::strchr(line, '=');
    KEST_CHECK_PTR(eq, -1);

    const size_t len = std::strlen(line);
    std::unique_ptr<char, void (*)(void *)> copy(static_cast<char *>(kest::core::mem_alloc(len + 1)),
                                                kest::core::mem_free);
    if (!copy) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::memcpy(copy.get(), line, len + 1);
    char *key = copy.get();
    char *value = key + (eq - line) + 1;
    // Cutting at the '=' ends the key, so both halves trim separately.
    value[-1] = '\0';

    // Blanks and one pair of enclosing quotes are stripped, so " =x" or "\"\"=x" fails here.
    KEST_CHECK_ARG(0 < KLIBCStrTrimSpace(key, nullptr), -1);
    KLIBCStrTrimSpace(value, nullptr);
    int at = KLIBCSzListPush(list, key);
    if (at < 0) return -1;
    if (KLIBCSzListPush(list, value) < 0) {
        KLIBCSzListRemove(*list, at);  // no half pair left behind
        return -1;
    }
    return 0;
}
