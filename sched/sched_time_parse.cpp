/*
 * Parses an hour and minute such as "9:05" into pDate's hour and minute fields and leaves its
 * other fields unchanged; the numbers are not range-checked.
 */
#include <cstdlib>
#include <cstring>

#include "sched_internal.h"

extern "C" int KESTSchedTimeParse(const char *szTimeOrg, KEST_SCHED_DATE *pDate) noexcept {
    KEST_CHECK_PTR(szTimeOrg, -1);
    KEST_CHECK_TEXT(nullptr != pDate, "NULL != pDate", -1);
    const std::size_t len = ::strnlen(szTimeOrg, 6);
    const char *colon = std::strchr(szTimeOrg, ':');
    // The text must have 3 to 5 digits and colons, with one colon after the first or second
    // character and at least one digit after it: "9:05", "12:5" and "1:234" pass, while "123:4",
    // "12:" and ":30" fail; strnlen stops at 6, so longer text fails.
    const bool ok = len >= 3 && len <= 5 && std::strspn(szTimeOrg, "0123456789:") == len && colon &&
                    (colon - szTimeOrg == 1 || colon - szTimeOrg == 2) && !std::strchr(colon + 1, ':') &&
                    colon[1] != '\0';
    if (!ok) {
        KEST_LOG_ERR("Bad time format: [%s]", szTimeOrg);
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    pDate->hour = static_cast<int>(std::strtol(szTimeOrg, nullptr, 10));
    pDate->minute = static_cast<int>(std::strtol(colon + 1, nullptr, 10));
    return 0;
}
