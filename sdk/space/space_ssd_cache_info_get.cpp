/*
 * Finds the SSD space behind a flash cache and enumerates it into *out, which the caller frees
 * with KESTSpaceInfoFree. With only an SSD path, that path is used as given. Otherwise the space's
 * FCACHE layer device is looked up, and the flashcache library is loaded at run time to read that
 * cache's SSD path from its status.
 */
#include <dlfcn.h>

#include "kestguard.hpp"
#include "platform/layer_libs.h"
#include "space_internal.h"

using namespace kest::sdk::space;
using namespace kest::platform;

namespace {

int ssd_cache_info_get(const SPACE_SSD_CACHE_FILTER *f, SPACE_INFO **out) {
    std::string ssd = f->szSSDPath ? f->szSSDPath : "";
    // The entry point's check ensures that szSSDPath is set when both of these are null.
    if (!f->szReference && !f->szSpacePath) {
        // The SSD-cache space's own path.
    } else {
        char cache[KEST_VSPACE_DEVICE_SIZE] = {};
        const VSPACE_LAYER_PATH_CRITERIA c{f->szReference, f->szSpacePath};
        if (KESTVirtualSpaceLayerPathGet(KEST_VSPACE_FCACHE, &c, cache, sizeof cache) != 0) {
            KEST_LOG_ERR("failed to get layer path of [%s] or [%s]" KEST_ERR_FMT, f->szReference ? f->szReference : "",
                         f->szSpacePath ? f->szSpacePath : "", KEST_ERR_ARGS);
            return -1;
        }
        void *handle = nullptr;
        auto stat_get = reinterpret_cast<FlashCacheStatGetFn>(
            KESTVirtualSpaceImplDlSym(&handle, kFlashCacheLibrary, "KESTFlashCacheStatGet"));
        // The free function is looked up only if the first lookup opened the library.
        auto stat_free = reinterpret_cast<FlashCacheStatFreeFn>(
            handle ? KESTVirtualSpaceImplDlSym(&handle, kFlashCacheLibrary, "KESTFlashCacheStatFree") : nullptr);
        FlashCacheSearch by_device{};
        by_device.kind = kByCacheDevice;
        by_device.value[2] = cache;
        FlashCacheStat *stat = nullptr;
        const int r = stat_get ? stat_get(&by_device, &stat) : -1;
        // The status's SSD path replaces the filter's. If the status has none, the filter's
        // szSSDPath is kept as a fallback.
        if (r > 0 && stat && stat->ssd_path) ssd = stat->ssd_path;
        if (stat_free && stat) stat_free(&stat);
        // The handle is closed only after stat_free, because that function lives in the library.
        KESTVirtualSpaceImplDlClose(handle);
        if (r <= 0 || ssd.empty()) {
            KEST_LOG_ERR("failed to get status of flashcache [%s]" KEST_ERR_FMT, cache, KEST_ERR_ARGS);
            return -1;
        }
    }
    SPACE_FILTER filter{};
    filter.szPath = ssd.c_str();
    const int n = KESTSpaceInfoEnum(&filter, out);
    // Zero matches counts as failure as well. Any list is freed and *out is set to null.
    if (n <= 0) {
        KEST_LOG_ERR("failed to get SSD space [%s] of flashcache, ret=%d", ssd.c_str(), n);
        KESTSpaceInfoFree(*out);
        *out = nullptr;
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTSpaceSSDCacheInfoGet(const SPACE_SSD_CACHE_FILTER *pFilter, SPACE_INFO **ppList) noexcept {
    if (!pFilter || !ppList || (!pFilter->szReference && !pFilter->szSpacePath && !pFilter->szSSDPath)) {
        KEST_LOG_ERR("bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, ssd_cache_info_get(pFilter, ppList));
}
