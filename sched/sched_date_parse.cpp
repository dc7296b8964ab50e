/*
 * Reads a date of a four-digit year, a slash, a one- or two-digit month, a slash and a day of at
 * least one digit, and leaves hour, minute and weekday untouched. The string must be 8 to 10
 * characters of digits and slashes only, with exactly two slashes. There is no range check, so a
 * month of 99 is stored as it is.
 */
#include <cstdlib>
#include <cstring>

#include "sched_internal.h"

extern "C" int KESTSchedDateParse(const char *szDateOrg, KEST_SCHED_DATE *pDate) noexcept {
    KEST_CHECK_PTR(szDateOrg, -1);
    KEST_CHECK_TEXT(nullptr != pDate, "NULL != pDate", -1);
    const std::size_t len = ::strnlen(szDateOrg, 11);
    const char *first = std::strchr(szDateOrg, '/');
    const char *second = first ? std::strchr(first + 1, '/') : nullptr;
    bool ok = len >= 8 && len <= 10 && std::strspn(szDateOrg, "0123456789/") == len && first &&
              first - szDateOrg == 4 && second && (second - first == 2 || second - first == 3) &&
              !std::strchr(second + 1, '/') && second[1] != '\0';
    if (!ok) {
        KEST_LOG_ERR("Bad date format: [%s]", szDateOrg);
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    pDate->year = static_cast<int>(std::strtol(szDateOrg, nullptr, 10));
    pDate->month = static_cast<int>(std::strtol(first + 1, nullptr, 10));
    pDate->day = static_cast<int>(std::strtol(second + 1, nullptr, 10));
    return 0;
}
