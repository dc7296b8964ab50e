/*
 * Returns the value of the first entry whose name equals szName exactly, in a list ending at a
 * NULL name; when none matches, it returns -1 with not-found set.
 */
#include <cstring>

#include "sched_internal.h"

extern "C" int KESTSchedEnumValueGet(const KEST_SCHED_ENUM *enum_list, const char *szName) noexcept {
    KEST_CHECK_PTR(enum_list, -1);
    KEST_CHECK_TEXT(nullptr != szName, "NULL != szName", -1);
    for (const KEST_SCHED_ENUM *e = enum_list; e->name; ++e)
        if (std::strcmp(e->name, szName) == 0) return e->value;
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}
