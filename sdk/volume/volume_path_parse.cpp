#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "volume_internal.h"

namespace {

// The decimal digits at the start of s as an int; false when there are
// more than an int holds. An empty run is 0 ("/volume" alone is volume 0).
bool leading_digits(const char *s, int *number, const char **end) {
    long long value = 0;
    while (*s >= '0' && *s <= '9') {
        value = value * 10 + (*s - '0');
        if (value > INT_MAX) return false;
        ++s;
    }
    *number = static_cast<int>(value);
    *end = s;
    return true;
}

// The decimal value of the text, C library style, kept within an int.
int decimal_value(const char *s) {
    errno = 0;
    const long value = std::strtol(s, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int unsupported(const char *path) {
    KEST_LOG(LOG_DEBUG, "NOT supported volume path: %s", path);
    return 0;
}

}  // namespace

extern "C" int KESTVolumePathParse(const char *szPath, KEST_VOL_PATH *pVolPath) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(pVolPath, -1);
    const std::string_view path(szPath);
    int number = 0;
    int type = 0;
    const char *rest = nullptr;
    if (path.starts_with("/volumeX")) {
        rest = szPath + 8;
        type = KEST_VOL_TYPE_X;
    } else if (path.starts_with("/volumeUSB")) {
        pVolPath->number = decimal_value(szPath + 10);
        pVolPath->type = KEST_VOL_TYPE_USB;
        return 1;
    } else if (path.starts_with("/volumeSATA")) {
        pVolPath->number = decimal_value(szPath + 11);
        pVolPath->type = KEST_VOL_TYPE_SATA;
        return 1;
    } else if (path.starts_with("/volume")) {
        rest = szPath + 7;
        type = KEST_VOL_TYPE_INTERNAL;
    } else {
        return unsupported(szPath);
    }
    const char *end = nullptr;
    if (!leading_digits(rest, &number, &end) || (*end != '\0' && *end != '/'))
        return unsupported(szPath);
    pVolPath->number = number;
    pVolPath->type = type;
    return 1;
}
