// The power schedule's clock and its conversion to the hardware's.
#include <cstring>
#include <utility>

#include "hw_internal.h"

static_assert(sizeof(KEST_POWER_SCHED) == 4);
static_assert(offsetof(KEST_POWER_SCHED, weekdays) == 1 && offsetof(KEST_POWER_SCHED, hour) == 2 &&
              offsetof(KEST_POWER_SCHED, minute) == 3);
static_assert(sizeof(KEST_POWER_ON_HW_ENTRY) == 3);
static_assert(sizeof(KEST_POWER_ON_HW) == 308);
static_assert(offsetof(KEST_POWER_ON_HW, enabled) == 4 && offsetof(KEST_POWER_ON_HW, entries) == 8);

namespace kest::sdk::hw {

namespace {
std::function<std::time_t()> &clock_override() {
    static std::function<std::time_t()> f;
    return f;
}
}  // namespace

std::time_t power_clock_now() {
    if (clock_override()) return clock_override()();
    return std::time(nullptr);
}

namespace test {
void set_power_clock(std::function<std::time_t()> clock) { clock_override() = std::move(clock); }
}  // namespace test

long power_clock_offset() {
    ::tzset();
    const std::time_t now = power_clock_now();
    struct tm lt {};
    long shift = 0;
    if (::localtime_r(&now, &lt) && lt.tm_isdst > 0) {
        // The same wall time read as standard time lies the saving later.
        lt.tm_isdst = 0;
        shift = static_cast<long>(std::mktime(&lt) - now);
    }
    return ::timezone - shift;
}

KEST_POWER_ON_HW_ENTRY power_entry_to_hw(const KEST_POWER_ON_HW_ENTRY &e, long offset) {
    // Both carry the offset's sign (division truncates toward zero).
    const int off_hours = static_cast<int>(offset / 3600);
    const int off_minutes = static_cast<int>((offset % 3600) / 60);
    const int m = e.minute + off_minutes;
    const int hour = m < 0 ? e.hour - 1 : m >= 60 ? e.hour + 1 : e.hour;
    const int h = hour + off_hours + 24;
    // Floored, so that even an offset beyond a day keeps the indices sane.
    const int day = h >= 0 ? h / 24 : -((-h + 23) / 24);
    KEST_POWER_ON_HW_ENTRY out{};
    out.minute = static_cast<unsigned char>(((m % 60) + 60) % 60);
    out.hour = static_cast<unsigned char>(h - day * 24);
    // Every day moves with the time: day 0 is the day before, 2 the next.
    for (int d = 0; d < 7; ++d)
        if (e.weekdays & (1 << d)) out.weekdays |= static_cast<unsigned char>(1 << (((d + day - 1) % 7 + 7) % 7));
    return out;
}

}  // namespace kest::sdk::hw
