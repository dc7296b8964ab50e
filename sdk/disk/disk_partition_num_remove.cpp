// The whole-disk path of a partition path.
#include <cstring>

#include "disk_internal.h"
#include "kestdiag.hpp"
#include "kesttext.hpp"

// The output must hold the whole input plus its NUL even though the result is shorter. Too small a
// buffer is reported as KLIB_ERR_INVALID_ARG.
extern "C" KLIB_API int KESTDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath) noexcept {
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
    // cut views szPartPath itself. copy writes no NUL, so one is added after it.
    const std::string_view cut = kest::text::without_partition_number(std::string_view(szPartPath, len));
    cut.copy(szDiskPath, cut.size());
    szDiskPath[cut.size()] = '\0';
    return 0;
}
