/*
 * Enumerates md arrays in two passes. First, sysfs block names of the form md<N> become /dev/md<N>
 * and are kept when KESTRaidIsDetected reports them active. Then each kept path is read with
 * KESTRaidInfoGet and pushed onto a new list. Arrays that vanished between the passes, or whose
 * level cannot be judged, are skipped. Any other failure frees the partial list and fails the
 * whole call.
 */
#include <glob.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestguard.hpp"
#include "raid_internal.h"

using namespace kest::sdk::raid;

namespace {

struct GlobFree {
    void operator()(glob_t *g) const { ::globfree(g); }
};

int info_enum(RAID_LIST **ppList) {
    KEST_CHECK_PTR(ppList, -1);
    *ppList = nullptr;
    glob_t g{};
    const int rc = ::glob("/sys/block/md*", 0, nullptr, &g);
    std::unique_ptr<glob_t, GlobFree> owner(&g);
    if (rc == GLOB_NOMATCH) return 0;
    if (rc != 0) {
        KEST_SET_ERROR(kErrKernelCall);
        return -1;
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < g.gl_pathc; ++i) {
        // Strips the /sys/block/ prefix, so /sys/block/md12 gives md12 and then 12, while a name
        // such as md_d0 fails the digit check.
        const std::string_view name = std::string_view(g.gl_pathv[i]).substr(std::string_view("/sys/block/").size());
        const std::optional<int> n = md_name_number(name);
        if (!n) continue;
        std::string path = "/dev/md" + std::to_string(*n);
        if (KESTRaidIsDetected(path.c_str()) == 1) paths.push_back(std::move(path));
    }
    RAID_LIST *list = nullptr;
    int count = 0;
    for (const std::string &path : paths) {
        RAID_INFO *info = nullptr;
        const int got = KESTRaidInfoGet(path.c_str(), &info);
        if (got < 0) {
            const int err = KLIBCErrorGet();
            if (err == KLIB_ERR_BAD_PATH || err == KLIB_ERR_OPEN_FAILED || err == KLIB_ERR_NOT_AVAILABLE) {
                KEST_LOG_ERR("RAID not exist %s", path.c_str());
                continue;
            }
            // An array of a level this system cannot judge is logged where
            // its level is read; the others still make the list.
            if (err == kErrUnsupportedLevel) continue;
            KEST_LOG_ERR("Failed to get RAID information %s, errno=0X%X", path.c_str(), static_cast<unsigned>(err));
            KESTRaidListFree(list);
            return -1;
        }
        // A result of 0 means the driver reported no array there, so the path is dropped without a
        // log.
        if (got == 0) continue;
        if (KESTRaidListPush(&list, info) != 0) {
            KESTRaidInfoFree(info);
            continue;
        }
        ++count;
    }
    *ppList = list;
    return count;
}

}  // namespace

extern "C" int KESTRaidInfoEnum(RAID_LIST **ppList) noexcept {
    return KEST_GUARDED(-1, info_enum(ppList));
}
