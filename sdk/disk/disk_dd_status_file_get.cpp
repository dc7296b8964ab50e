// The status file of a live wiping runner of a disk.
#include <cstring>

#include "disk_internal.h"
#include "kestdiag.hpp"
#include "kestguard.hpp"

namespace {

// Returns 0 when dd_status_find reports a live runner. Otherwise it returns -1 with
// KLIB_ERR_NOT_FOUND. szFile and pPid are each optional, but when szFile is too small it fails
// before *pPid is written.
int status_file_get(const char *szDiskPath, char *szFile, int cbFile, int *pPid) {
    KEST_CHECK_PTR(szDiskPath, -1);
    kest::disk::DDStatus status;
    if (!kest::disk::dd_status_find(szDiskPath, status)) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    if (szFile != nullptr) {
        // The path plus its NUL must fit, so a 10-character path needs cbFile of at least 11. On
        // failure szFile is left unwritten.
        if (cbFile <= 0 || status.file.size() >= static_cast<size_t>(cbFile)) {
            KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
            return -1;
        }
        std::memcpy(szFile, status.file.c_str(), status.file.size() + 1);
    }
    if (pPid != nullptr) *pPid = status.pid;
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTDiskDDStatusFileGet(const char *szDiskPath, char *szFile, int cbFile, int *pPid) noexcept {
    return KEST_GUARDED(-1, status_file_get(szDiskPath, szFile, cbFile, pPid));
}
