/*
 * Lists the disks of one port class. A /sys/block glob chosen by class gives the candidate names,
 * and each is kept only when KESTExternalDiskPortCheck reports that same class. The caller's list
 * is sorted afterward.
 */
#include <glob.h>

#include <cstring>
#include <memory>
#include <string>

#include "hw_internal.h"

namespace {
struct GlobFree {
    void operator()(glob_t *g) const { ::globfree(g); }
};
}  // namespace

extern "C" int KESTExternalDiskPortEnum(DISK_PORT_TYPE type, KLIB_SZ_LIST **pList) noexcept {
    if (!pList || !*pList) {
        KEST_LOG_ERR("device name list can not be NULL");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *pattern = nullptr;
    switch (type) {
    case DISK_PORT_TYPE_INTERNAL:
    case DISK_PORT_TYPE_ESATA:
    case DISK_PORT_TYPE_EUNIT:
    case DISK_PORT_TYPE_USB:
    case DISK_PORT_TYPE_CACHE:
        // The five sd-based classes share one pattern, and the per-name check tells them apart.
        pattern = "/sys/block/sd*";
        break;
    case DISK_PORT_TYPE_KESTBOOT:
        pattern = "/sys/block/kestboot";
        break;
    case DISK_PORT_TYPE_ISD:
        pattern = "/sys/block/isd*";
        break;
    default:
        KEST_LOG_ERR("disk port type doesn't exist");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    glob_t found{};
    // The guard runs globfree on every return once glob has been called.
    std::unique_ptr<glob_t, GlobFree> guard(&found);
    switch (::glob(pattern, 0, nullptr, &found)) {
    case 0:
        break;
    case GLOB_NOMATCH:
        // No match is not an error, and the list is left untouched.
        return 0;
    case GLOB_NOSPACE:
        KEST_LOG_ERR("out of memory to alloc glob function when looking for:%s", pattern);
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    default:
        KEST_LOG_ERR("read error :%s", pattern);
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
        const char *path = found.gl_pathv[i];
        const char *slash = std::strrchr(path, '/');
        const char *name = slash ? slash + 1 : path;
        // A failed push stops the walk; names pushed before it remain in the list.
        if (KESTExternalDiskPortCheck(name) == type && KLIBCSzListPush(pList, name) < 0) return -1;
    }
    // The sort covers the whole list, including any entries the caller had already put in it.
    return KLIBCSzListSort(*pList, KLIB_SZ_LIST_SORT_BYTE) == 0 ? 0 : -1;
}
