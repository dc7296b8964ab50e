// A schedule record for the crontab tests.
#pragma once

#include <cstdio>

#include "kestcrontab.h"

inline KESTSCHEDULE schedule(int weekdays, int first, int step, int last, int minute, const char *command) {
    KESTSCHEDULE s{};
    s.weekdays = weekdays;
    s.firstHour = first;
    s.hourStep = step;
    s.lastHour = last;
    s.minute = minute;
    // snprintf cuts a command longer than szCommand to fit and always ends it with a NUL, so any
    // string is accepted.
    std::snprintf(s.szCommand, sizeof s.szCommand, "%s", command);
    return s;
}
