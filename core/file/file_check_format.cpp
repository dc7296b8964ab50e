#include <cstring>

#include "file/file_internal.h"

// The format goes to printf with exactly a key and a value, so besides the
// "%s", '=', "%s", "\n" order it may hold no conversion but those two.
extern "C" int KLIBCFileCheckFormat(const char *szFormat) noexcept {
    if (!szFormat) return 1;
    const char *k = std::strstr(szFormat, "%s");
    const char *eq = k ? std::strchr(k + 2, '=') : nullptr;
    const char *v = eq ? std::strstr(eq + 1, "%s") : nullptr;
    bool ok = v && std::strchr(v + 2, '\n');
    int conversions = 0;
    for (const char *p = szFormat; ok && (p = std::strchr(p, '%')) != nullptr; p += 2) {
        if (p[1] == '%') continue;
        if (p[1] != 's') ok = false;
        else ++conversions;
    }
    if (!ok || conversions != 2) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return 0;
    }
    return 1;
}
