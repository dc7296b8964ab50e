/*
 * Reads the hardware version from a kernel proc file, keeping the first line without its newline.
 */
#include <cstdio>
#include <cstring>
#include <memory>

#include "hw_internal.h"

namespace {
constexpr char kVersionFile[] = "/proc/sys/kernel/kest_hw_version";
}  // namespace

extern "C" int KESTExternalHWVersionGet(char *szBuf, int cbBuf) noexcept {
    KEST_CHECK_PTR(szBuf, -1);
    KEST_CHECK_ARG(0 < cbBuf, -1);
    kest::UniqueFile f(std::fopen(kVersionFile, "r"));
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    std::memset(szBuf, 0, static_cast<std::size_t>(cbBuf));
    if (!std::fgets(szBuf, cbBuf, f.get())) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    szBuf[std::strcspn(szBuf, "\n")] = '\0';
    // Everything from the first "-j" is dropped, so "1.2-j5" becomes "1.2".
    if (char *suffix = std::strstr(szBuf, "-j")) *suffix = '\0';
    return 0;
}
