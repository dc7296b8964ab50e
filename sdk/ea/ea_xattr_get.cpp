/*
 * Reads one extended attribute of a path, or only its size when cbBuf is 0. The resource fork name
 * goes to fork_get, which checks read access through ForkAccess and then reads the fork with the
 * platform's rsrc calls. Any other name goes directly to the platform's xattr_get and bypasses
 * KEST_GUARDED.
 */
#include <cerrno>
#include <cstring>

#include "ea_fork.h"
#include "kestguard.hpp"
#include "platform/file_attr.h"

using namespace kest::sdk::ea;

namespace {
int fork_get(const char *path, void *buf, int size) {
    struct stat st;
    // stat follows links. A missing path maps to KLIB_ERR_NO_SUCH_FILE, and any other failure to
    // KLIB_ERR_STAT_FAILED.
    if (::stat(path, &st) != 0) {
        KEST_SET_ERROR(errno == ENOENT ? KLIB_ERR_NO_SUCH_FILE : KLIB_ERR_STAT_FAILED);
        return -1;
    }
    // A folder is answered as having no resource fork.
    if (S_ISDIR(st.st_mode)) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        return -1;
    }
    // This path serves only the log messages.
    const std::string fork = std::string(path) + "/rsrc";
    ForkAccess access(path, st, R_OK);
    if (!access.ok()) return -1;
    off_t len = 0;
    // An ENOENT failure is not logged but still answers through attr_failed.
    if (kest::platform::rsrc_size(path, &len) != 0) {
        if (errno != ENOENT) KEST_LOG_ERR("Fail to stat(%s). %m", fork.c_str());
        return attr_failed();
    }
    // An empty fork reads as missing, with errno set to ENODATA.
    if (len == 0) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        errno = ENODATA;
        return -1;
    }
    // With size 0, a 300-byte fork answers 300. A later call with a 200-byte buffer fails with
    // ERANGE.
    if (size == 0) return static_cast<int>(len);
    if (len > size) {
        KEST_SET_ERROR(KLIB_ERR_ARRAY_TOO_SMALL);
        errno = ERANGE;
        return -1;
    }
    const ssize_t n = kest::platform::rsrc_read(path, buf, static_cast<std::size_t>(len));
    if (n != len) {
        KEST_LOG_ERR("Fail to read(%s). %m", fork.c_str());
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    return static_cast<int>(n);
}
}  // namespace

extern "C" int KESTEAXattrGet(const char *szPath, const char *szName, void *pBuf, int cbBuf) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(szName, -1);
    // A negative cbBuf is rejected, and a null buffer is allowed only with cbBuf 0.
    KEST_CHECK_ARG(cbBuf >= 0 && (cbBuf == 0 || pBuf), -1);
    if (std::strcmp(szName, kResourceFork) != 0) {
        const ssize_t n = kest::platform::xattr_get(szPath, szName, pBuf, static_cast<std::size_t>(cbBuf));
        // A negative result from the platform call is answered through attr_failed.
        return n < 0 ? attr_failed() : static_cast<int>(n);
    }
    return KEST_GUARDED(-1, fork_get(szPath, pBuf, cbBuf));
}
