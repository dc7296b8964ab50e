#include <cstdlib>
#include <ctime>

#include "kestfd.hpp"
#include "user_internal.h"

namespace {

// The appliance's zone is the text of /etc/TZ, when it ends with a newline.
bool zone_from_file() {
    char text[129] = "";
    std::FILE *f = std::fopen("/etc/TZ", "re");
    if (!f) return false;
    const std::size_t n = std::fread(text, 1, 128, f);
    std::fclose(f);
    if (n == 0 || text[n - 1] != '\n') return false;
    text[n - 1] = '\0';
    if (::setenv("TZ", text, 1) != 0) return false;
    ::tzset();
    return true;
}

}  // namespace

extern "C" int KESTUserCheckExpired(int32_t day) noexcept {
    if (day < 0) return 0;
    if (!zone_from_file()) KEST_LOG_ERR("Failed to set environment variable: TZ");
    const std::time_t now = kest::sdk::user::user_clock();
    struct tm local {};
    if (!::localtime_r(&now, &local)) return 0;
    // The account ends at the local midnight that closes its expiry day.
    const long long west = -static_cast<long long>(local.tm_gmtoff);
    const long long end = (static_cast<long long>(day) + 1) * 86400 + west;
    return static_cast<long long>(now) >= end ? 1 : 0;
}
