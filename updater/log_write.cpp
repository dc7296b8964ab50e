/*
 * Writes one line to the update history: a local time stamp, a tab, then the given text.
 */
#include <ctime>
#include <new>
#include <string>

#include "internal.h"

extern "C" void UPDTLogWrite(const char *szText) noexcept {
    if (!szText) return;
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    struct tm local;
    // When the clock, the local-time conversion or the formatting fails, the stamp stays empty, so
    // the line begins with the tab.
    if (now == static_cast<std::time_t>(-1) || !::localtime_r(&now, &local) ||
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local) == 0)
        stamp[0] = '\0';
    try {
        std::string line = stamp;
        line += '\t';
        line += szText;
        KLIBCErrorLogSet(UPDT_HISTORY_FILE, line.c_str());
    } catch (const std::bad_alloc &) {
        // Nothing is written: the history is a courtesy, never a failure.
    }
}
