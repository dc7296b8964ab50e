/*
 * Splits a copy of str with KLIBCStrTokNext, so runs of delimiters count as one and no empty field
 * is pushed. It returns the count of fields, or -1; fields pushed before a failure stay on the
 * list.
 */
#include <cstring>
#include <memory>

#include "internal.h"

extern "C" int KLIBCStrTok(const char *str, const char *delims, KLIB_SZ_LIST **list) noexcept {
    KEST_CHECK_PTR(str, -1);
    KEST_CHECK_PTR(delims, -1);
    KEST_CHECK_PTR(list, -1);
    KEST_CHECK_PTR(*list, -1);

    kest::core::UniqueStr copy = kest::core::mem_strdup(str);
    if (!copy) return -1;

    int count = 0;
    char *cursor = copy.get();
    while (char *field = KLIBCStrTokNext(&cursor, delims)) {
        if (KLIBCSzListPush(list, field) < 0) return -1;
        ++count;
    }
    return count;
}
