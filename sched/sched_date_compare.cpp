/*
 * Orders two dates by year, then month, then day, returning -1, 0 or 1, and ignores the time
 * fields. The fields are compared as unsigned, so a negative value sorts after every non-negative
 * one.
 */
#include "sched_internal.h"

extern "C" int KESTSchedDateCompare(const KEST_SCHED_DATE *pDate1, const KEST_SCHED_DATE *pDate2) noexcept {
    KEST_CHECK_PTR(pDate1, -1);
    KEST_CHECK_TEXT(nullptr != pDate2, "NULL != pDate2", -1);
    const unsigned a[3] = {static_cast<unsigned>(pDate1->year), static_cast<unsigned>(pDate1->month),
                           static_cast<unsigned>(pDate1->day)};
    const unsigned b[3] = {static_cast<unsigned>(pDate2->year), static_cast<unsigned>(pDate2->month),
                           static_cast<unsigned>(pDate2->day)};
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}
