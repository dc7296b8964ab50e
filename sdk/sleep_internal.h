// Private to the modules: a sleep that a signal does not cut short.
#pragma once

#include <cerrno>
#include <ctime>

namespace kest::sdk {

inline void sleep_through_signals(unsigned milliseconds) {
    struct timespec ts {
        static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace kest::sdk
