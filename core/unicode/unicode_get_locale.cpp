/*
 * Checks g_locale against kSupported once, or again on recheck, and caches the result. It returns
 * 1, or -1 with a log and KLIB_ERR_NOT_FOUND on every call while the locale is unsupported. The
 * name is reported either way.
 */
#include <cstring>

#include "internal.h"

namespace {
// The locales the shipped collation data covers.
constexpr const char *kSupported[] = {
    "",      "de_DE", "en_US", "es_ES",      "fr_FR",        "it_IT",
    "ja_JP", "ko_KR", "pt_BR", "zh__PINYIN", "zh_TW_STROKE",
};

// Nothing in the system changes it: the root locale.
const char *g_locale = "";
// Set only after a scan, so the first call always scans.
bool g_checked = false;
bool g_supported = false;
}  // namespace

extern "C" int KLIBCUnicodeGetLocale(int recheck, const char **name) noexcept {
    if (!g_checked || recheck) {
        g_supported = false;
        for (const char *loc : kSupported) {
            if (std::strcmp(loc, g_locale) == 0) {
                g_supported = true;
                break;
            }
        }
        g_checked = true;
    }
    // Set before the check, so callers get a name even on failure.
    if (name) *name = g_locale;
    if (!g_supported) {
        KEST_LOG_ERR("unsupported locale [%s]", g_locale);
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    return 1;
}
