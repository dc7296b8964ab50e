// The whole-disk path of a partition path.
#include <cstring>

#include "disk_internal.h"
#include "kestdiag.hpp"

extern "C" KLIB_API int KESTDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath) {
    if (szPartPath == nullptr || szDiskPath == nullptr || cbDiskPath <= 0) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const size_t len = std::strlen(szPartPath);
    if (static_cast<size_t>(cbDiskPath) < len + 1) {
        KEST_LOG_ERR("buffer size of szDiskPath should be longer than string length of szPartPath");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const size_t cut = std::strcspn(szPartPath, "0123456789");
    std::memcpy(szDiskPath, szPartPath, cut);
    szDiskPath[cut] = '\0';
    return 0;
}
