// The scheduler's date, time and weekday texts over arbitrary input: what
// the date and time readers take has their shape, and the weekday helpers
// stay inside their buffers.
//
// Input: one text (cut at its first NUL).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.hpp"
#include "kestsched.h"

using kest::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    KEST_SCHED_DATE d{};
    if (KESTSchedDateParse(text.c_str(), &d) == 0) {
        check(text.size() >= 8 && text.size() <= 10 && text[4] == '/');
        check(text.find_first_not_of("0123456789/") == std::string::npos);
        check(d.year >= 0 && d.month >= 0 && d.day >= 0);
    }
    if (KESTSchedTimeParse(text.c_str(), &d) == 0) {
        check(text.size() >= 3 && text.size() <= 5);
        check(text.find_first_not_of("0123456789:") == std::string::npos);
    }
    static const char *const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    if (const char *bits = KESTSchedWeekFromNames(text.c_str(), names, 7)) {
        check(std::strlen(bits) == 7 && std::strspn(bits, "01") == 7);
        const char *back = KESTSchedWeekToNames(bits, names, 7);
        check(back != nullptr);
        check(std::strcmp(KESTSchedWeekFromNames(back[0] ? back : "none", names, 7), bits) == 0);
    }
    if (const char *list = KESTSchedWeekToNames(text.c_str(), names, 7)) check(std::strlen(list) <= 27);
    return 0;
}
