// The flash-cache row: an SSD-cache space in front of a volume or iSCSI
// target, made and kept by the flash-cache library.
#include <unistd.h>

#include <algorithm>

#include "kestguard.hpp"
#include "platform/layer_libs.h"
#include "space_internal.h"

namespace kest::sdk::space {

namespace {

using namespace kest::platform;

// Defaults file that holds the support flag and the cache sizing keys.
constexpr char kDefaults[] = "/etc.defaults/kestinfo.conf";

// The library for one operation: opened on first use, closed at the end.
struct Library {
    // Passed by address to every lookup, so all symbols of one Library share one handle.
    void *handle = nullptr;
    // Closes the handle when the operation's Library goes out of scope; function pointers taken
    // through get must not be called after that.
    ~Library() { KESTVirtualSpaceImplDlClose(handle); }
    template <typename Fn>
    Fn get(const char *symbol) {
        void *fn = KESTVirtualSpaceImplDlSym(&handle, kFlashCacheLibrary, symbol);
        if (!fn) KEST_LOG_ERR("Failed to dlopen [%s] of [%s]", symbol, kFlashCacheLibrary);
        // A missing symbol is logged and comes back as a null function, which every caller checks
        // before calling.
        return reinterpret_cast<Fn>(fn);
    }
};

// A read that returns 0 or less gives 0, and text that does not start with a number also parses to
// 0.
long long key_number(const char *key) {
    char value[64] = {};
    if (KLIBCFileGetKeyValue(kDefaults, key, value, sizeof value, 0) <= 0) return 0;
    return std::strtoll(value, nullptr, 10);
}

// Fills only the value slot that the kind uses: slot 0 for a cache-space UUID, 3 for a space
// reference and 2 for any other kind.
FlashCacheSearch search(FlashCacheSearchKind kind, const char *value) {
    FlashCacheSearch s{};
    s.kind = kind;
    s.value[kind == kByCacheSpaceUUID ? 0 : kind == kBySpaceReference ? 3 : 2] = value;
    return s;
}

// Sizes and creates a cache of ssd in front of device with cfg's settings, and writes the new
// cache device name to out. The limit is taken from the SSD and from cfg's space_path, not from
// device. An empty name from the library counts as failure.
int make_cache(Library &lib, const char *ssd, const char *device, const FlashCacheConfig *cfg, char *out) {
    const std::uint64_t limit = flash_cache_max_size_get(ssd, cfg->space_path);
    if (limit == 0) {
        KEST_LOG_ERR("Failed to get max cache size");
        return -1;
    }
    auto create = lib.get<FlashCacheCreateFn>("KESTFlashCacheCreate");
    if (!create) return -1;
    FlashCacheCreate c{};
    c.ssd_path = ssd;
    c.device = device;
    c.max_kb = limit;
    std::memcpy(c.settings, cfg->settings, sizeof c.settings);
    char dev[KEST_VSPACE_DEVICE_SIZE] = {};
    if (create(&c, dev, sizeof dev) < 0 || !dev[0]) return -1;
    std::snprintf(out, KEST_VSPACE_DEVICE_SIZE, "%s", dev);
    return 0;
}

}  // namespace

// Returns the cache size limit: the smallest of device size/1024, max_cache_gb*1048576 and SSD
// size/1024, lowered further when free memory cannot carry the cache. Example: a device of
// 2199023255552, an SSD of 536870912000 and max_cache_gb 100 give min(2147483648, 104857600,
// 524288000) = 104857600.
std::uint64_t flash_cache_max_size_get(const char *ssd, const char *device) {
    std::uint64_t ssd_bytes = 0, device_bytes = 0;
    // A null path or a failed size read returns 0 from the whole call, which make_cache treats as
    // an error.
    for (const auto &[path, bytes] : {std::pair{ssd, &ssd_bytes}, std::pair{device, &device_bytes}})
        if (!path || KESTSpaceDeviceSizeGet(path, bytes) != 0) {
            KEST_LOG_ERR("Failed to get size of [%s] " KEST_ERR_FMT, path ? path : "", KEST_ERR_ARGS);
            return 0;
        }
    const long long gb = key_number("max_cache_gb");
    std::uint64_t limit = device_bytes / 1024;
    // A max_cache_gb of 0, or a missing key, applies no cap.
    if (gb > 0) limit = std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(gb) * 1048576ull);
    limit = std::min<std::uint64_t>(limit, ssd_bytes / 1024);

    // What free memory can carry; any step that fails keeps the limit.
    Library lib;
    auto need_get = lib.get<FlashCacheRamNeedGetFn>("KESTFlashCacheRamNeedGet");
    FlashCacheRamNeed need{};
    // The library is asked what a cache of limit*1024 needs; if it cannot say, the disk-based
    // limit stands.
    if (!need_get || need_get(limit * 1024, 4096, 0, 0, &need) < 0) return limit;
    long long factor = key_number("mem_for_cache_factor");
    // A missing or non-positive factor falls back to 4. Example: free, buffer and cache values
    // summing to 8388608 give usable = 8388608*1024/4 = 2147483648.
    if (factor <= 0) factor = 4;
    KEST_MEM_INFO mem{};
    if (KESTSystemMemInfoGet(&mem) != 0) return limit;
    const std::uint64_t usable =
        (static_cast<std::uint64_t>(mem.memFree) + mem.buffers + mem.cached) * 1024 / static_cast<std::uint64_t>(factor);
    auto count = lib.get<FlashCacheCountByMemSizeFn>("KESTFlashCacheCountByMemSize");
    std::uint64_t supported = 0;
    if (!count || count(usable, 4096, 0, 0, &supported) < 0) return limit;
    // The limit is lowered only when the need exceeds usable, and then to the size the library
    // says usable memory supports, divided by 1024.
    if (need.bytes > usable) limit = std::min<std::uint64_t>(limit, supported / 1024);
    return limit;
}

// Without a config, the create succeeds but writes nothing to out, so no layer gets recorded.
// Otherwise the cache is made on the config's SSD and the config is saved. If saving fails, the
// new cache is deleted and out is cleared.
int flash_cache_create(const VSPACE_OP_ARGS *a, char *out) {
    if (!a || !a->szDevice || !a->pSpace || !out) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!a->pConfig) {
        KEST_LOG(LOG_DEBUG, "No configuration specified [%s]", "FlashCache_Create");
        return 0;
    }
    const auto *cfg = static_cast<const FlashCacheConfig *>(a->pConfig);
    Library lib;
    if (make_cache(lib, cfg->ssd_path, a->szDevice, cfg, out) != 0) return -1;
    auto set = lib.get<FlashCacheConfigSetFn>("KESTFlashCacheConfigSet");
    if (!set || set(cfg) < 0) {
        KEST_LOG_ERR("failed to remove cache config %s", cfg->space_path);
        // A cache without its configuration would not come back after a
        // reboot: it goes again.
        if (auto del = lib.get<FlashCacheDeleteFn>("KESTFlashCacheDelete")) del(out, nullptr);
        out[0] = '\0';
        return -1;
    }
    return 0;
}

// Rebuilds the cache for an existing config. The SSD path is not taken from the config but looked
// up among SSD-cache spaces by the config's ssd_uuid.
int flash_cache_load(const VSPACE_OP_ARGS *a, char *out) {
    if (!a || !a->szDevice || !a->pConfig || !out) {
        KEST_LOG_ERR("bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const auto *cfg = static_cast<const FlashCacheConfig *>(a->pConfig);
    SPACE_INFO *ssds = nullptr;
    // A count of zero or less fails, and the list is freed in that case too.
    if (KESTSpaceInfoEnumByType(KEST_SPACE_TYPE_SSD_CACHE, &ssds) <= 0) {
        KESTSpaceInfoFree(ssds);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        KEST_LOG_ERR("No SSD Cache found, " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    std::string ssd;
    // Stops at the first space whose UUID matches; every UUID string fetched is freed.
    for (SPACE_INFO *s = ssds; s && ssd.empty(); s = s->next) {
        char *uuid = KESTSpaceUUIDGet(s);
        if (uuid && cfg->ssd_uuid && std::strcmp(uuid, cfg->ssd_uuid) == 0) ssd = s->szPath;
        std::free(uuid);
    }
    KESTSpaceInfoFree(ssds);
    if (ssd.empty()) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        KEST_LOG_ERR("No SSD Cache space found, UUID: %s" KEST_ERR_FMT, cfg->ssd_uuid ? cfg->ssd_uuid : "",
                     KEST_ERR_ARGS);
        return -1;
    }
    Library lib;
    return make_cache(lib, ssd.c_str(), a->szDevice, cfg, out);
}

// Destroys a cache and what it stands on. The cache's stat is fetched by device to learn its SSD;
// then the cache is deleted, the SSD-cache space removed, and the config matched by the space's
// reference deleted. Each step runs only if the one before it succeeded, and the stat is freed on
// every path.
int flash_cache_delete(const VSPACE_OP_ARGS *a) {
    if (!a || !a->szDevice || !a->pSpace) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    Library lib;
    auto stat_get = lib.get<FlashCacheStatGetFn>("KESTFlashCacheStatGet");
    const FlashCacheSearch by_device = search(kByCacheDevice, a->szDevice);
    FlashCacheStat *stat = nullptr;
    const int r = stat_get ? stat_get(&by_device, &stat) : -1;
    auto stat_free = [&] {
        if (auto f = lib.get<FlashCacheStatFreeFn>("KESTFlashCacheStatFree"); f && stat) f(&stat);
    };
    // Zero counts as a failure here, just as a negative result does.
    if (r <= 0) {
        KEST_LOG_ERR("failed to get statistic of flashcache [%s], ret=%d " KEST_ERR_FMT, a->szDevice, r, KEST_ERR_ARGS);
        stat_free();
        return -1;
    }
    int rc = 0;
    auto del = lib.get<FlashCacheDeleteFn>("KESTFlashCacheDelete");
    // Taken before the delete call. An empty path skips the space removal but not the config
    // removal.
    const std::string ssd = stat && stat->ssd_path ? stat->ssd_path : "";
    if (!del || del(a->szDevice, stat) < 0) {
        KEST_LOG_ERR("failed to remove flashcache [%s] " KEST_ERR_FMT, a->szDevice, KEST_ERR_ARGS);
        rc = -1;
    } else if (!ssd.empty() && KESTSpaceRemove(ssd.c_str()) != 0) {
        rc = -1;
    } else {
        auto cfg_del = lib.get<FlashCacheConfigDeleteFn>("KESTFlashCacheConfigDelete");
        const FlashCacheSearch by_ref = search(kBySpaceReference, a->pSpace->szReference);
        if (!cfg_del || cfg_del(&by_ref) < 0) {
            KEST_LOG_ERR("failed to remove cache config of %s", a->pSpace->szReference);
            rc = -1;
        }
    }
    stat_free();
    return rc;
}

// Removes only the cache device. The config and the SSD space stay, and load needs that config to
// rebuild the cache.
int flash_cache_unload(const VSPACE_OP_ARGS *a) {
    if (!a || !a->szDevice) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    Library lib;
    auto del = lib.get<FlashCacheDeleteFn>("KESTFlashCacheDelete");
    if (!del || del(a->szDevice, nullptr) < 0) {
        KEST_LOG_ERR("failed to remove flashcache %s " KEST_ERR_FMT, a->szDevice, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

// Applies a reference change, a RAID UUID change or both to this space's saved cache config, and
// ignores other flags. The config is found by the old reference, copied, given the new reference
// and UUID, and saved. When the UUID really changed, the entry under the old UUID is then deleted.
int flash_cache_change(const VSPACE_CHANGE_ARGS *a) {
    if (!a || !a->pSpace || !a->flags) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    if (!(a->flags & (KEST_VSPACE_CHANGE_REFERENCE | KEST_VSPACE_CHANGE_RAID_UUID))) return 0;
    if ((a->flags & KEST_VSPACE_CHANGE_REFERENCE) && !a->szNewReference) {
        KEST_LOG_ERR("bad parameters, please provide szNewReferencePath");
        return -1;
    }
    if ((a->flags & KEST_VSPACE_CHANGE_RAID_UUID) && (!a->szOldUUID || !a->szNewUUID)) {
        KEST_LOG_ERR("bad parameters, please provide RAID UUID (old: %s, new: %s)", a->szOldUUID ? a->szOldUUID : "",
                     a->szNewUUID ? a->szNewUUID : "");
        return -1;
    }
    Library lib;
    auto get = lib.get<FlashCacheConfigGetFn>("KESTFlashCacheConfigGet");
    auto free_list = lib.get<FlashCacheConfigFreeFn>("KESTFlashCacheConfigFree");
    FlashCacheConfig *list = nullptr;
    if (!get || !free_list || get(nullptr, &list) < 0) {
        KEST_LOG_ERR("Failed to get cache config");
        return -1;
    }
    // Frees the fetched list on every return below, after set has run, because changed still
    // shares the list's other string fields.
    struct ListFree {
        FlashCacheConfigFreeFn fn;
        FlashCacheConfig *list;
        ~ListFree() { fn(list); }
    } owner{free_list, list};
    // This space's own configuration, by its reference before the change.
    FlashCacheConfig *mine = nullptr;
    for (FlashCacheConfig *c = list; c && !mine; c = c->next)
        if (c->space_reference && std::strcmp(c->space_reference, a->pSpace->szReference) == 0) mine = c;
    // A space without a cache config is not an error; the row reports the change as not
    // applicable.
    if (!mine) return KEST_VSPACE_NOT_APPLICABLE;
    FlashCacheConfig changed = *mine;
    changed.next = nullptr;
    std::string reference = mine->space_reference, uuid = mine->space_uuid ? mine->space_uuid : "";
    if (a->flags & KEST_VSPACE_CHANGE_REFERENCE) reference = a->szNewReference;
    bool replaced = false;
    if (a->flags & KEST_VSPACE_CHANGE_RAID_UUID) {
        SPACE_INFO *ssd = nullptr;
        const SPACE_SSD_CACHE_FILTER by_space{nullptr, a->pSpace->szPath, nullptr};
        // Failures while rewriting the SSD block are only logged; the config is still updated
        // below.
        if (KESTSpaceSSDCacheInfoGet(&by_space, &ssd) != 0 || !ssd) {
            KEST_LOG_ERR("failed to get SSD Space by space path [%s]", a->pSpace->szPath);
        } else if (KEST_BLOCK *block = KESTSpaceBlockAlloc(); !block) {
            KEST_LOG_ERR("failed to alloc SSD kestblock for space path [%s]", a->pSpace->szPath);
        } else {
            if (KESTSpaceBlockGet(ssd, block) < 0) {
                KEST_LOG_ERR("failed to get SSD kestblock of SSD space path [%s]", ssd->szPath);
            } else {
                copy_field(block->szReference, a->szNewUUID);
                if (KESTSpaceBlockSet(ssd, block) != 0)
                    KEST_LOG_ERR("failed to set SSD kestblock of SSD space path [%s]", ssd->szPath);
            }
            KESTSpaceBlockFree(block);
        }
        KESTSpaceInfoFree(ssd);
        // replaced is set only when the saved UUID differs, so an unchanged UUID never deletes the
        // entry just saved.
        if (uuid != a->szNewUUID) {
            uuid = a->szNewUUID;
            replaced = true;
        }
    }
    // These point into the local strings, which outlive the set call.
    changed.space_reference = reference.data();
    changed.space_uuid = uuid.data();
    auto set = lib.get<FlashCacheConfigSetFn>("KESTFlashCacheConfigSet");
    if (!set || set(&changed) < 0) {
        KEST_LOG_ERR("failed to remove cache config %s", changed.space_path ? changed.space_path : "");
        return -1;
    }
    if (replaced) {
        auto del = lib.get<FlashCacheConfigDeleteFn>("KESTFlashCacheConfigDelete");
        const FlashCacheSearch by_old = search(kBySpaceUUID, a->szOldUUID);
        // A failed delete of the old entry is logged, but the call still returns 0.
        if (!del || del(&by_old) < 0) KEST_LOG_ERR("failed to remove cache config by space UUID [%s]", a->szOldUUID);
    }
    return 0;
}

// Alive when the library finds a cache for the device. Finding none and an error both return -1,
// each with its own log message.
int flash_cache_is_alive(const VSPACE_DEVICE_ARGS *a, int *alive) {
    if (!a || !a->szDevice) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    Library lib;
    auto stat_get = lib.get<FlashCacheStatGetFn>("KESTFlashCacheStatGet");
    const FlashCacheSearch by_device = search(kByCacheDevice, a->szDevice);
    FlashCacheStat *stat = nullptr;
    const int r = stat_get ? stat_get(&by_device, &stat) : -1;
    if (auto f = lib.get<FlashCacheStatFreeFn>("KESTFlashCacheStatFree"); f && stat) f(&stat);
    if (r > 0) {
        if (alive) *alive = 1;
        return 0;
    }
    if (r < 0)
        KEST_LOG_ERR("failed to get statistic of flashcache %s", a->szDevice);
    else
        KEST_LOG_ERR("no flashcache found for space [%s]", a->pSpace ? a->pSpace->szPath : "");
    return -1;
}

int flash_cache_init(int) { return 0; }

// Only volume and iSCSI spaces pass. Flag bit 1 allows at once; otherwise actions 0, 2 and 4 need
// a config, and any other action is allowed. Example: action 2 with no config is refused, so setup
// moves on to action 0, which it sends with flag 1.
int flash_cache_can_do(const VSPACE_CAN_DO_ARGS *a) {
    if (!a) {
        KEST_LOG_ERR("bad parameters");
        return 0;
    }
    if (a->spaceType != KEST_SPACE_TYPE_VOLUME && a->spaceType != KEST_SPACE_TYPE_ISCSI) return 0;
    if (a->flags & 1) return 1;
    if (a->action == 0 || a->action == 2 || a->action == 4) return a->pConfig != nullptr;
    return 1;
}

int flash_cache_is_support() { return KLIBCFileCheckKeyValue(kDefaults, "support_ssd_cache", "yes", 0) == 1; }

// Returns 1 and the matching entry of the given list only when the library's search by the space's
// reference returns 1; anything else gives 0.
int flash_cache_conf_search(const VSPACE_SEARCH_ARGS *a, void **found) {
    if (!a || !a->pSpace) {
        KEST_LOG_ERR("bad parameters");
        return 0;
    }
    if (!a->pConfigs || !found) return 0;
    Library lib;
    auto conf_search = lib.get<FlashCacheConfSearchFn>("KESTFlashCacheConfSearch");
    const FlashCacheSearch by_ref = search(kBySpaceReference, a->pSpace->szReference);
    FlashCacheConfig *hit = nullptr;
    if (!conf_search || conf_search(&by_ref, static_cast<FlashCacheConfig *>(a->pConfigs), &hit) != 1) return 0;
    *found = hit;
    return 1;
}

void *flash_cache_config_get() {
    Library lib;
    auto get = lib.get<FlashCacheConfigGetFn>("KESTFlashCacheConfigGet");
    FlashCacheConfig *list = nullptr;
    const int r = get ? get(nullptr, &list) : -1;
    if (r < 0) KEST_LOG_ERR("Failed to get cache config");
    // An empty result and an error both give null.
    return r > 0 ? list : nullptr;
}

void flash_cache_config_free(void *configs) {
    if (!configs) return;
    Library lib;
    if (auto f = lib.get<FlashCacheConfigFreeFn>("KESTFlashCacheConfigFree")) f(static_cast<FlashCacheConfig *>(configs));
}

namespace {

// Lets the enumerated chain be freed on every return of flash_cache_config_fix.
struct ChainFree {
    void operator()(SPACE_INFO *p) const { KESTSpaceInfoFree(p); }
};

// A space whose UUID cannot be read never matches and is logged.
bool uuid_is(const SPACE_INFO *s, const char *uuid) {
    char *mine = KESTSpaceUUIDGet(s);
    const bool same = mine && uuid && std::strcmp(mine, uuid) == 0;
    if (!mine) KEST_LOG_ERR("Failed to find real UUID of space [%s]/[%s]", s->szPath, s->szReference);
    std::free(mine);
    return same;
}

}  // namespace

// Returns 0 with found set when one space has both the path and the UUID. Returns 2 with found set
// when a space of a type in mask has the UUID under another path. Returns 1 when neither holds. A
// null path or UUID returns 0 with found left null.
int flash_cache_space_match(SPACE_INFO *chain, int mask, const char *path, const char *uuid, SPACE_INFO **found) {
    *found = nullptr;
    if (!path || !uuid) {
        KEST_LOG_ERR("Bad parameters");
        return 0;
    }
    for (SPACE_INFO *s = chain; s; s = s->next)
        if (std::strcmp(s->szPath, path) == 0 && uuid_is(s, uuid)) {
            *found = s;
            return 0;
        }
    for (SPACE_INFO *s = chain; s; s = s->next)
        if ((s->type & mask) && uuid_is(s, uuid)) {
            *found = s;
            return 2;
        }
    return 1;
}

// Reconciles saved cache configs with the spaces that exist. Configs whose SSD or cached space has
// vanished are deleted. Configs whose space moved are rewritten with the new path and, for the
// cached space, the new reference. SSD-cache spaces that no config names are removed. Returns 1
// when nothing changed or the check was skipped, and 0 when something changed or a step failed.
int flash_cache_config_fix() {
    // Without a map every space looks gone: nothing is judged then.
    if (tmp_dir_state() != TmpDir::kTrusted || ::access(kMapFile, F_OK) != 0) return 1;
    SPACE_INFO *raw = nullptr;
    if (KESTSpaceInfoEnumByType(KEST_SPACE_TYPE_VOLUME | KEST_SPACE_TYPE_ISCSI | KEST_SPACE_TYPE_SSD_CACHE, &raw) < 0) {
        KESTSpaceInfoFree(raw);
        KEST_LOG_ERR("Failed to enum space for ssdcache " KEST_ERR_FMT, KEST_ERR_ARGS);
        return 1;
    }
    std::unique_ptr<SPACE_INFO, ChainFree> spaces(raw);
    Library lib;
    auto get = lib.get<FlashCacheConfigGetFn>("KESTFlashCacheConfigGet");
    auto free_list = lib.get<FlashCacheConfigFreeFn>("KESTFlashCacheConfigFree");
    auto set = lib.get<FlashCacheConfigSetFn>("KESTFlashCacheConfigSet");
    auto del = lib.get<FlashCacheConfigDeleteFn>("KESTFlashCacheConfigDelete");
    // Missing library functions return 0 before any config is read.
    if (!get || !free_list || !set || !del) return 0;
    int result = 1;
    FlashCacheConfig *list = nullptr;
    const int n = get(nullptr, &list);
    if (n < 0) {
        KEST_LOG_ERR("Failed to enum all flashcache config, " KEST_ERR_FMT, KEST_ERR_ARGS);
        result = 0;
    } else if (n == 0) {
        KEST_LOG(LOG_INFO, "[INFO] No config, skip it");
    } else if (!raw) {
        del(nullptr);
        result = 0;
    } else {
        for (FlashCacheConfig *c = list; c; c = c->next) {
            SPACE_INFO *found = nullptr;
            std::string ssd_path = c->ssd_path ? c->ssd_path : "", space_path = c->space_path ? c->space_path : "";
            std::string reference = c->space_reference ? c->space_reference : "";
            bool updated = false;
            // The SSD is matched first; the cached space is checked only when the SSD was found,
            // at its own path or elsewhere.
            const int ssd = flash_cache_space_match(raw, KEST_SPACE_TYPE_SSD_CACHE, c->ssd_path, c->ssd_uuid, &found);
            int gone = 0;
            if (ssd == 1) {
                KEST_LOG(LOG_INFO, "[INFO] SSD RAID [%s][%s] not found, remove flashcache config", ssd_path.c_str(),
                             c->ssd_uuid ? c->ssd_uuid : "");
                const FlashCacheSearch by_ssd = search(kByCacheSpaceUUID, c->ssd_uuid);
                gone = del(&by_ssd) < 0 ? -1 : 1;
            } else {
                // The SSD was found under another path, so the config takes that path.
                if (ssd == 2) ssd_path = found->szPath, updated = true;
                const int cached = flash_cache_space_match(raw, KEST_SPACE_TYPE_VOLUME | KEST_SPACE_TYPE_ISCSI,
                                                           c->space_path, c->space_uuid, &found);
                if (cached == 1) {
                    KEST_LOG(LOG_INFO, "[INFO] Space [%s][%s] not found, remove flashcache config", space_path.c_str(),
                                 c->space_uuid ? c->space_uuid : "");
                    const FlashCacheSearch by_space = search(kBySpaceUUID, c->space_uuid);
                    gone = del(&by_space) < 0 ? -1 : 1;
                } else if (cached == 2) {
                    // The cached space moved, so both its path and its reference come from the
                    // space found.
                    space_path = found->szPath;
                    reference = found->szReference;
                    updated = true;
                }
            }
            // A deleted config is not rewritten. A failed delete stops the loop, but the list is
            // still freed below.
            if (gone) {
                result = 0;
                if (gone < 0) {
                    KEST_LOG_ERR("Failed to remove flashcache config of [%s]", space_path.c_str());
                    break;
                }
                continue;
            }
            if (!updated) continue;
            result = 0;
            // The copy keeps every other field of the entry; only the three strings and next
            // differ.
            FlashCacheConfig fixed = *c;
            fixed.next = nullptr;
            fixed.ssd_path = ssd_path.data();
            fixed.space_path = space_path.data();
            fixed.space_reference = reference.data();
            if (set(&fixed) < 0) {
                KEST_LOG_ERR("failed to remove cache config %s", space_path.c_str());
                break;
            }
        }
    }
    free_list(list);
    bool any_ssd = false;
    // Second pass: each SSD-cache space is looked up in the configs by its UUID, and one with no
    // config at all is removed.
    for (SPACE_INFO *s = raw; s; s = s->next) {
        if (s->type != KEST_SPACE_TYPE_SSD_CACHE) continue;
        any_ssd = true;
        char *uuid = KESTSpaceUUIDGet(s);
        if (!uuid) {
            KEST_LOG_ERR("Failed to get UUID for space [%s], " KEST_ERR_FMT, s->szPath, KEST_ERR_ARGS);
            // A UUID that cannot be read stops this pass for the remaining SSD spaces.
            break;
        }
        const FlashCacheSearch by_ssd = search(kByCacheSpaceUUID, uuid);
        FlashCacheConfig *mine = nullptr;
        const int r = get(&by_ssd, &mine);
        free_list(mine);
        std::free(uuid);
        // Only a library that says "none" condemns the space, never one that failed.
        if (r != 0) continue;
        KEST_LOG(LOG_INFO, "[INFO] No found space [%s] in flashcache config, ret: [%d]", s->szPath, r);
        if (KESTSpaceRemove(s->szPath) == 0)
            KEST_LOG(LOG_INFO, "[INFO] Delete ssd cache space [%s] ", s->szPath);
        else
            KEST_LOG_ERR("Failed to delete ssd cache space [%s] ", s->szPath);
        // A removal attempt counts as a change whether or not it worked.
        result = 0;
    }
    if (!any_ssd) KEST_LOG(LOG_INFO, "[INFO] No SSD Cache space, skip it. ");
    return result;
}

}  // namespace kest::sdk::space
