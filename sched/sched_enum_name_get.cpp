/*
 * Returns the name of the first entry with the value in a list ending at a NULL name; when none
 * matches, not-found is set.
 */
#include "sched_internal.h"

extern "C" const char *KESTSchedEnumNameGet(const KEST_SCHED_ENUM *enum_list, int value) noexcept {
    KEST_CHECK_PTR(enum_list, nullptr);
    for (const KEST_SCHED_ENUM *e = enum_list; e->name; ++e)
        if (e->value == value) return e->name;
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return nullptr;
}
