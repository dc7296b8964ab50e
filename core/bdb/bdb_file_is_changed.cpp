#include <sys/stat.h>

#include <cstdint>

#include "bdb/bdb_internal.h"

// Returns 1 when the file's modification time is more than tolerance seconds from its stored sync
// time, and 0 otherwise.
extern "C" int KLIBCBdbFileIsChanged(KLIB_BDB *pDb, const char *szFileName, int tolerance) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    KEST_CHECK_ARG(NULL != szFileName, -1);

    int32_t stored = 0;
    // A missing or unreadable stored time counts as changed.
    if (KLIBCBdbFileSyncTimeGet(pDb, szFileName, &stored) != 0) return 1;
    struct stat st;
    // A failed stat or an unlinked file gives 0, and the time is cut to 32 bits to match what was
    // stored.
    const std::int64_t mtime = ::stat(szFileName, &st) == 0 && st.st_nlink > 0 ? static_cast<int32_t>(st.st_mtime) : 0;
    std::int64_t diff = mtime - stored;
    if (diff < 0) diff = -diff;
    return diff > tolerance ? 1 : 0;
}
