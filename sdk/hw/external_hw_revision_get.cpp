/*
 * Reads the hardware revision from a kernel proc file into the caller's buffer and trims the
 * surrounding white space.
 */
#include <cstdio>
#include <cstring>
#include <memory>

#include "hw_internal.h"

namespace {
constexpr char kRevisionFile[] = "/proc/sys/kernel/kest_hw_revision";
}  // namespace

extern "C" int KESTExternalHWRevisionGet(char *szBuf, int cbBuf) noexcept {
    if (!szBuf || cbBuf <= 0) {
        KEST_LOG_ERR("parameter error.");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::UniqueFile f(std::fopen(kRevisionFile, "r"));
    if (!f) {
        KEST_LOG_ERR("can't open %s.", kRevisionFile);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    std::memset(szBuf, 0, static_cast<std::size_t>(cbBuf));
    // An empty or unreadable first line is not an error: it gives "" and success, meaning the
    // first revision.
    if (!std::fgets(szBuf, cbBuf, f.get()) || szBuf[0] == '\0') {
        KEST_LOG_ERR("file is empty, assuming the first revision.");
        szBuf[0] = '\0';
        return 0;
    }
    // Once the file has opened, only a failed trim makes this call fail.
    if (KLIBCStrTrimSpace(szBuf, nullptr) < 0) {
        KEST_LOG_ERR("KLIBCStrTrimSpace() failed!");
        return -1;
    }
    return 0;
}
