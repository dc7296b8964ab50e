/*
 * Lists the members of /dev/md<N> by globbing its sysfs dev-* entries and building each one with
 * KESTRaidDiskCreate. Each member is pushed at the head, which reverses glob's sorted order. A
 * member that fails to build is logged and skipped, while any glob error other than no match fails
 * the call.
 */
#include <glob.h>

#include <cstdio>
#include <memory>
#include <string>

#include "kestguard.hpp"
#include "raid_internal.h"

using namespace kest::sdk::raid;

namespace {

struct GlobFree {
    void operator()(glob_t *g) const { ::globfree(g); }
};

int disk_list_get(const char *szMdPath, RAID_DISK **ppList) {
    KEST_CHECK_PTR(szMdPath, -1);
    KEST_CHECK_PTR(ppList, -1);
    const std::optional<int> n = md_number(szMdPath);
    if (!n) {
        KEST_LOG_ERR("invalide path %s, errno=%m", szMdPath);
        KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
        return -1;
    }
    const std::string pattern = "/sys/block/md" + std::to_string(*n) + "/md/dev-*";
    *ppList = nullptr;
    // Because *ppList is cleared first, a no-match result or a glob error leaves an empty list
    // rather than the caller's old pointer.
    glob_t g{};
    const int rc = ::glob(pattern.c_str(), 0, nullptr, &g);
    std::unique_ptr<glob_t, GlobFree> owner(&g);
    if (rc == GLOB_NOMATCH) return 0;
    if (rc != 0) {
        KEST_LOG_ERR("failed to glob '%s', errno=%m", pattern.c_str());
        KEST_SET_ERROR(kErrKernelCall);
        return -1;
    }
    for (std::size_t i = 0; i < g.gl_pathc; ++i) {
        RAID_DISK *disk = nullptr;
        if (KESTRaidDiskCreate(g.gl_pathv[i], &disk) != 0) {
            KEST_LOG_ERR("Failed to create RAID disk for %s", g.gl_pathv[i]);
            continue;
        }
        KESTRaidDiskListPush(ppList, disk);
    }
    return 0;
}

}  // namespace

extern "C" int KESTRaidDiskListGet(const char *szMdPath, RAID_DISK **ppList) noexcept {
    return KEST_GUARDED(-1, disk_list_get(szMdPath, ppList));
}
