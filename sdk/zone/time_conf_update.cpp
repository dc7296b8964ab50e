/*
 * Keeps one line of /etc/ntp.conf selected by szKey. A NULL szLine removes the first line holding
 * szKey, a held key has that line replaced, and otherwise szLine is appended. Each core failure is
 * logged with its code and returned as -1.
 */
#include "zone_internal.h"

namespace {

// Longest ntp.conf line that can be replaced, with its terminating zero.
constexpr int kLineMax = 128;

}  // namespace

extern "C" int KESTTimeConfUpdate(const char *szKey, const char *szLine) noexcept {
    if (!szKey) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!szLine) {
        if (KLIBCFileSetLine(KEST_NTP_CONF_FILE, szKey, nullptr, 0) < 0) {
            KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to remove line in ntp.conf (0x%x)", KLIBCErrorGet());
            return -1;
        }
        return 0;
    }
    char line[kLineMax];
    // Only whether some line holds szKey matters here; the text read into line is not used
    // afterwards.
    const int found = KLIBCFileGetLine(KEST_NTP_CONF_FILE, szKey, line, sizeof line, 0);
    if (found < 0) {
        KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to get line in ntp.conf (0x%x)", KLIBCErrorGet());
        return -1;
    }
    if (found > 0) {
        if (KLIBCFileSetLine(KEST_NTP_CONF_FILE, szKey, szLine, 0) < 0) {
            KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to set line in ntp.conf (0x%x)", KLIBCErrorGet());
            return -1;
        }
        return 0;
    }
    // No line holds szKey, so szLine is added as a new line instead of replacing one.
    if (KLIBCFileAddLine(KEST_NTP_CONF_FILE, nullptr, szLine, 0x200) < 0) {
        KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to add line in ntp.conf (0x%x)", KLIBCErrorGet());
        return -1;
    }
    return 0;
}
