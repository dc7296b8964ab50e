#include <cstring>

#include "crontab_internal.h"
#include "kestrootlock.hpp"

using namespace kest::sdk::crontab;

namespace {
unsigned error_code() { return static_cast<unsigned>(KLIBCErrorGet()); }
}  // namespace

extern "C" int KESTCrontabUpdate(const char *szKey, const char *szLine, int signal) noexcept {
    // An empty key is in every line; a line break in the new line would add
    // a line of the caller's choosing, run as root.
    if (!szKey || !*szKey || (szLine && std::strpbrk(szLine, "\r\n"))) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Another writer's change between this read and its rename would be lost.
    const kest::RootLock lock(kest::kCrontabLock);
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Cannot lock crontab. %m");
        return -1;
    }
    if (szLine) {
        char found[kUpdateLookupSize];
        const int got = KLIBCFileGetLine(kCrontab, szKey, found, sizeof found, 0);
        if (got < 0) {
            KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to get line in crontab (0x%x)", error_code());
            return -1;
        }
        if (got > 0) {
            if (KLIBCFileSetLine(kCrontab, szKey, szLine, 0) != 1) {
                KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to set line in crontab (0x%x)", error_code());
                return -1;
            }
        } else if (KLIBCFileAddLine(kCrontab, nullptr, szLine, KLIB_FILE_AFTER) != 1) {
            KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to add line in crontab (0x%x)", error_code());
            return -1;
        }
    } else if (KLIBCFileSetLine(kCrontab, szKey, nullptr, 0) < 0) {
        KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to remove line in crontab (0x%x)", error_code());
        return -1;
    }
    crontab_mode_set();
    if (signal) crond_hup(KEST_SRC);
    return 0;
}
