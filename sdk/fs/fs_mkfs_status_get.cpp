/*
 * Reads a device's mkfs progress from /tmp/mkfs.progress.<name>, where name is the flattened
 * device path, as the first line's "done/total". The outputs are written only when both numbers
 * parse. A missing file sets KLIB_ERR_NO_SUCH_FILE, and other open failures set
 * KLIB_ERR_OPEN_FAILED.
 */
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fs_internal.h"
#include "kestguard.hpp"
#include "kestshared.hpp"

namespace {

int mkfs_status_get(const char *szDevPath, uint64_t *pDone, uint64_t *pTotal) {
    KEST_CHECK_PTR(szDevPath, -1);
    KEST_CHECK_PTR(pDone, -1);
    KEST_CHECK_PTR(pTotal, -1);
    char name[256];
    if (KESTFSDevPathToName(szDevPath, name, sizeof name) != 0) return -1;
    const std::string path = std::string("/tmp/mkfs.progress.") + name;

    kest::UniqueFile f(kest::shared_file_fopen(path.c_str()));
    if (!f) {
        // errno is saved before logging, since the log call may change it.
        const int err = errno;
        KEST_LOG_ERR("Failed to open file: %s , errno : %m", path.c_str());
        KEST_SET_ERROR(err == ENOENT ? KLIB_ERR_NO_SUCH_FILE : KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    char line[64] = {};
    if (!std::fgets(line, sizeof line, f.get())) line[0] = '\0';
    line[std::strcspn(line, "\n")] = '\0';
    uint64_t done = 0, total = 0;
    // "1200/4096" gives done 1200 and total 4096; an empty or unreadable first line fails here.
    if (std::sscanf(line, "%" SCNu64 "/%" SCNu64, &done, &total) != 2) {
        KEST_LOG_ERR("Failed to sscanf '%s' from file: %s , errno : %m", line, path.c_str());
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    *pDone = done;
    *pTotal = total;
    return 0;
}

}  // namespace

extern "C" int KESTFSMkfsStatusGet(const char *szDevPath, uint64_t *pDone, uint64_t *pTotal) noexcept {
    return KEST_GUARDED(-1, mkfs_status_get(szDevPath, pDone, pTotal));
}
