/*
 * Writes prefix, pid and a process-wide counter: prefix "t" in pid 42 with counter 3 gives
 * "t42-3".
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "internal.h"

namespace {
std::atomic<int> g_tmp_counter{0};
}

extern "C" int KLIBCFileTmpName(const char *szPrefix, char *szBuf, int cbBuf) noexcept {
    // The counter advances even when the checks below then fail.
    const int n = g_tmp_counter.fetch_add(1, std::memory_order_relaxed);
    KEST_CHECK_PTR(szPrefix, -1);
    KEST_CHECK_PTR(szBuf, -1);
    const int len = std::snprintf(nullptr, 0, "%s%d-%d", szPrefix, static_cast<int>(::getpid()), n);
    // The name is measured first, so one that would be cut short is refused.
    KEST_CHECK_ARG(0 <= len && len < cbBuf, -1);
    std::snprintf(szBuf, static_cast<std::size_t>(cbBuf), "%s%d-%d", szPrefix, static_cast<int>(::getpid()), n);
    return 0;
}
