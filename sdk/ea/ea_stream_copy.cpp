#include <cerrno>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {
int stream_copy(const char *src, const char *dst, const char *stream, int removeSrc) {
    char from[4096], to[4096];
    if (KESTEAPath(1, src, stream, from, sizeof from) != 0 || KESTEAPath(1, dst, stream, to, sizeof to) != 0)
        return -1;
    // Nothing to carry is no failure; nor is what is no file (a FIFO holds
    // nothing).
    struct stat st;
    if (lstat_nofollow(from, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (KESTEADirPrepare(1, dst, nullptr, 0) != 0) return -1;
    if (copy_companion(from, to) != 0) {
        const int err = errno;
        KEST_LOG_ERR(KEST_ERR_FMT "Failed to cp -f %s %s. %m", KEST_ERR_ARGS, from, to);
        // A full volume is told as one to a copy that must be whole.
        KEST_SET_ERROR(copy_failed_code(err));
        return -1;
    }
    if (removeSrc && unlink_nofollow(from) != 0 && errno != ENOENT) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}
}  // namespace

extern "C" int KESTEAStreamCopy(const char *szSrc, const char *szDst, const char *szStream, int removeSrc) noexcept {
    if (!szSrc || !szDst || !szStream) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, stream_copy(szSrc, szDst, szStream, removeSrc));
}
