/*
 * Splits on every delimiter character without merging runs, so empty fields are kept: "a,,b" with
 * "," pushes "a", "", "b" and returns 3. An empty str pushes one empty field. It returns the
 * count, or -1.
 */
#include <cstring>
#include <memory>

#include "internal.h"

extern "C" int KLIBCStrSep(const char *str, const char *delims, KLIB_SZ_LIST **list) {
    KEST_CHECK_ARG(((void *)0) != str, -1);
    KEST_CHECK_ARG(((void *)0) != delims, -1);
    KEST_CHECK_ARG(((void *)0) != list, -1);
    KEST_CHECK_ARG(((void *)0) != *list, -1);

    const size_t len = std::strlen(str);
    std::unique_ptr<char, void (*)(void *)> copy(static_cast<char *>(kest::core::mem_alloc(len + 1)),
                                                kest::core::mem_free);
    if (!copy) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::memcpy(copy.get(), str, len + 1);

    int count = 0;
    for (char *field = copy.get();;) {
        char *end = field + std::strcspn(field, delims);
        // Noted before the terminator is written over the delimiter.
        const bool last = *end == '\0';
        *end = '\0';
        if (KLIBCSzListPush(list, field) < 0) return -1;
        ++count;
        if (last) break;
        field = end + 1;
    }
    return count;
}
