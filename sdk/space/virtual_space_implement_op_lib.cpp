// The operations over the layer table: which device a layer sits on, taking
// the layers above one down and bringing them back, and the helpers of the
// public create, delete and may-do.
#include <dlfcn.h>

#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

// Counts rows up to the entry whose type is zero, which ends the table.
std::size_t rows() {
    std::size_t n = 0;
    for (const VSPACE_IMPLEMENT *t = impl_table(); t[n].type; ++n) {
    }
    return n;
}

// A missing hash or key gives an empty string, which every caller takes as the layer being absent.
std::string device_of(const KLIB_SZ_HASH *hash, const VSPACE_IMPLEMENT &row) { return hash_value(hash, row.szName); }

// Writes at most size minus one characters plus a NUL; a null out or a size of zero or less writes
// nothing, and 0 is returned either way.
int put(char *out, int size, const std::string &value) {
    if (out && size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", value.c_str());
    return 0;
}

}  // namespace

namespace kest::sdk::space {

// confSearch picks this space's config out of the whole set into mine; with log_missing, a missing
// hook, a result of zero or less or a null pick leaves mine null and is logged.
LayerConfigs::LayerConfigs(const VSPACE_IMPLEMENT *r, SPACE_INFO *space, bool log_missing) : row(r) {
    if (!row || !row->configGet) return;
    all = row->configGet();
    if (!all) return;
    const VSPACE_SEARCH_ARGS args{space, all};
    if ((!row->confSearch || row->confSearch(&args, &mine) <= 0 || !mine) && log_missing) {
        mine = nullptr;
        KEST_LOG_ERR("Failed to find config of [%s] on space [%s]", row->szName, space ? space->szPath : "");
    }
}

// Gives all back to configFree even when configGet returned null.
LayerConfigs::~LayerConfigs() {
    if (row && row->configFree) row->configFree(all);
}

}  // namespace kest::sdk::space

extern "C" const VSPACE_IMPLEMENT *KESTVirtualSpaceImplFind(int type) noexcept {
    for (const VSPACE_IMPLEMENT *t = impl_table(); t->type; ++t)
        if (static_cast<int>(t->type) == type) return t;
    KEST_LOG_ERR("Not found implementation of %d", type);
    KEST_SET_ERROR(KLIB_ERR_NO_SUCH_LAYER);
    return nullptr;
}

// reload relies on its null result to tell an unknown type.
extern "C" const char *KESTVirtualSpaceImplNameGet(int type) noexcept {
    for (const VSPACE_IMPLEMENT *t = impl_table(); t->type; ++t)
        if (static_cast<int>(t->type) == type) return t->szName;
    KEST_SET_ERROR(KLIB_ERR_NO_SUCH_LAYER);
    return nullptr;
}

// Types are tested as bits of typeMask: any row in the mask without a resize hook gives 0, and a
// mask of 0 gives 1.
extern "C" int KESTVirtualSpaceImplCanResize(int typeMask) noexcept {
    for (const VSPACE_IMPLEMENT *t = impl_table(); t->type; ++t)
        if ((static_cast<int>(t->type) & typeMask) && !t->resize) return 0;
    return 1;
}

namespace {

// Later rows are higher layers, as the top path is the last row with a device, so this walks from
// the top down, passes the row of type and returns the first device found below it.
int lower_path_get(int type, const KLIB_SZ_HASH *hash, char *out, int size) {
    const VSPACE_IMPLEMENT *t = impl_table();
    bool passed = false;
    for (std::size_t i = rows(); i-- > 0;) {
        if (static_cast<int>(t[i].type) == type) {
            passed = true;
            continue;
        }
        if (passed && !device_of(hash, t[i]).empty()) return put(out, size, device_of(hash, t[i]));
    }
    // With no device below, or with a type not in the table, the SPACE device is the answer.
    // Example: rows A, B, C with A and C in the hash: type C gives A's device, and type A gives
    // SPACE.
    const std::string space = hash_value(hash, "SPACE");
    if (space.empty()) {
        KEST_LOG_ERR("Failed to load [%s] for layer [%X]", "SPACE", static_cast<unsigned>(type));
        return -1;
    }
    return put(out, size, space);
}

// Unloads, top down, each layer above type that has a device, then answers mode 1 with the device
// under type, mode 2 with type's own device if it has one, and any other case with the space path.
int unload_to(const char *uuid, SPACE_INFO *space, int type, KLIB_SZ_HASH *hash, int mode, char *out, int size) {
    std::string current = space->szPath;
    const VSPACE_IMPLEMENT *t = impl_table();
    for (std::size_t i = rows(); i-- > 0;) {
        const VSPACE_IMPLEMENT &row = t[i];
        const std::string dev = device_of(hash, row);
        if (static_cast<int>(row.type) == type) {
            // Without a lower path the layers just unloaded are reloaded onto type's device, or
            // onto the space path if it has none, before failing.
            if (mode == 1) {
                char lower[KEST_VSPACE_DEVICE_SIZE] = {};
                if (lower_path_get(type, hash, lower, sizeof lower) != 0) {
                    char back[KEST_VSPACE_DEVICE_SIZE];
                    KESTVirtualSpaceImplReload(type, dev.empty() ? space->szPath : dev.c_str(), uuid, space, hash,
                                               back, sizeof back);
                    return -1;
                }
                current = lower;
            } else if (mode == 2 && !dev.empty()) {
                current = dev;
            }
            break;
        }
        if (dev.empty()) continue;
        const VSPACE_OP_ARGS args{dev.c_str(), space, nullptr};
        // A row with no unload hook fails like a negative result.
        if (!row.unload || row.unload(&args) < 0) {
            KEST_LOG_ERR("Failed to unload layer [%s] on [%s/%s]", row.szName, dev.c_str(), space->szPath);
            // What was taken down above this one comes back on it.
            char back[KEST_VSPACE_DEVICE_SIZE];
            KESTVirtualSpaceImplReload(static_cast<int>(row.type), dev.c_str(), uuid, space, hash, back, sizeof back);
            return -1;
        }
    }
    return put(out, size, current);
}

// Loads, in table order from the row just above type, each layer with a device in the hash, each
// one on the device the previous load gave. Example: rows A, B, C and type A: B loads on device
// giving b, C loads on b giving c, and c is the answer.
int reload(int type, const char *device, SPACE_INFO *space, KLIB_SZ_HASH *hash, char *out, int size) {
    std::string current = device;
    // An unknown type loads every row with a device, starting from the first.
    bool passed = KESTVirtualSpaceImplNameGet(type) == nullptr;
    for (const VSPACE_IMPLEMENT *row = impl_table(); row->type; ++row) {
        if (!passed) {
            passed = static_cast<int>(row->type) == type;
            continue;
        }
        // The hash only says a layer was there; the device it goes on comes from the chain.
        if (device_of(hash, *row).empty()) continue;
        LayerConfigs configs(row, space, true);
        const VSPACE_OP_ARGS args{current.c_str(), space, configs.mine};
        char loaded[KEST_VSPACE_DEVICE_SIZE] = {};
        if (!row->load || row->load(&args, loaded) < 0) {
            KEST_LOG_ERR("Failed to load [%s] on [%s]", row->szName, current.c_str());
            return -1;
        }
        current = loaded;
    }
    return put(out, size, current);
}

}  // namespace

extern "C" int KESTVirtualSpaceImplLowerPathGet(int type, const KLIB_SZ_HASH *pHash, char *szOut, int cbOut) noexcept {
    if (!pHash || !szOut) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, lower_path_get(type, pHash, szOut, cbOut));
}

// Answers the type's own device; an unknown type gives KLIB_ERR_NO_SUCH_LAYER, and a missing or
// empty value gives KLIB_ERR_NOT_FOUND.
extern "C" int KESTVirtualSpaceImplLayerPathGet(const KLIB_SZ_HASH *pHash, int type, char *szOut, int cbOut) noexcept {
    if (!pHash) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *name = KESTVirtualSpaceImplNameGet(type);
    if (!name) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_LAYER);
        return -1;
    }
    const char *dev = KLIBCSzHashGetValue(pHash, name);
    if (!dev || !*dev) {
        // An empty device is no layer either.
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    return put(szOut, cbOut, dev);
}

// Each row with a device overwrites szOut, so the top layer wins; with none, or with a null hash,
// szOut is untouched and 0 is still returned.
extern "C" int KESTVirtualSpaceImplTopPathGet(const KLIB_SZ_HASH *pHash, char *szOut, int cbOut) noexcept {
    for (const VSPACE_IMPLEMENT *row = impl_table(); row->type; ++row) {
        const char *dev = pHash ? KLIBCSzHashGetValue(pHash, row->szName) : nullptr;
        if (dev && *dev) put(szOut, cbOut, dev);
    }
    return 0;
}

extern "C" int KESTVirtualSpaceImplPathFill(const KLIB_SZ_HASH *pHash, SPACE_INFO *pSpace) noexcept {
    if (!pSpace) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Cleared first so that a space with no layer device gets an empty mount path.
    pSpace->szMountPath[0] = '\0';
    KESTVirtualSpaceImplTopPathGet(pHash, pSpace->szMountPath, sizeof pSpace->szMountPath);
    copy_field(pSpace->szSnapshotOrigin, KEST_GUARDED(std::string(), hash_value(pHash, "SNAPSHOT_ORG")));
    return 0;
}

extern "C" int KESTVirtualSpaceImplUnloadTo(const char *szUUID, SPACE_INFO *pSpace, int type, KLIB_SZ_HASH *pHash,
                                            int mode, char *szOut, int cbOut) noexcept {
    if (!pSpace || !pHash) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, unload_to(szUUID, pSpace, type, pHash, mode, szOut, cbOut));
}

extern "C" int KESTVirtualSpaceImplReload(int type, const char *szDevice, const char *, SPACE_INFO *pSpace,
                                          KLIB_SZ_HASH *pHash, char *szOut, int cbOut) noexcept {
    if (!szDevice || !pSpace || !pHash) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, reload(type, szDevice, pSpace, pHash, szOut, cbOut));
}

namespace {

// For each row in mask, in table order, resizes against the device under it, then writes the
// layer's own device to out, so out ends with the last one; a failure stops the loop with earlier
// rows already resized.
int resize(SPACE_INFO *space, int mask, KLIB_SZ_HASH *hash, char *out, int size) {
    for (const VSPACE_IMPLEMENT *row = impl_table(); row->type; ++row) {
        if (!(static_cast<int>(row->type) & mask)) continue;
        char lower[KEST_VSPACE_DEVICE_SIZE] = {};
        if (lower_path_get(static_cast<int>(row->type), hash, lower, sizeof lower) != 0) return -1;
        const VSPACE_DEVICE_ARGS args{space, lower};
        if (!row->resize || row->resize(&args) < 0) {
            KEST_LOG_ERR("Failed to online resize of flashcache on %s of space [%s]", lower, space->szPath);
            return -1;
        }
        const std::string dev = device_of(hash, *row);
        if (dev.empty()) {
            KEST_LOG_ERR("vspace [%s] is not alive in space [%s]", row->szName, space->szPath);
            return -1;
        }
        put(out, size, dev);
    }
    return 0;
}

}  // namespace

extern "C" int KESTVirtualSpaceImplResize(SPACE_INFO *pSpace, int typeMask, KLIB_SZ_HASH *pHash, char *szOut,
                                          int cbOut) noexcept {
    if (!pSpace || !pHash) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, resize(pSpace, typeMask, pHash, szOut, cbOut));
}

// Failures of the change hooks are only logged, KEST_VSPACE_NOT_APPLICABLE is not logged at all,
// and 0 is always returned.
extern "C" int KESTVirtualSpaceImplChange(SPACE_INFO *pSpace, int flags, const char *szNewReference,
                                          const char *szOldUUID, const char *szNewUUID, int typeMask) noexcept {
    for (const VSPACE_IMPLEMENT *row = impl_table(); row->type; ++row) {
        if (!(static_cast<int>(row->type) & typeMask) || !row->change) continue;
        const VSPACE_CHANGE_ARGS args{flags, pSpace, szOldUUID, szNewUUID, szNewReference};
        const int r = row->change(&args);
        if (r < 0 && r != KEST_VSPACE_NOT_APPLICABLE)
            KEST_LOG_ERR("Failed to change on vspace [%s] of space [%s]", row->szName, pSpace ? pSpace->szPath : "");
    }
    return 0;
}

// Opens szLibrary only when *ppHandle is null; RTLD_NODELETE keeps the library mapped after
// dlclose.
extern "C" void *KESTVirtualSpaceImplDlSym(void **ppHandle, const char *szLibrary, const char *szSymbol) noexcept {
    if (!ppHandle || !szSymbol || (!*ppHandle && !szLibrary)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    void *handle = *ppHandle;
    if (!handle && !(handle = ::dlopen(szLibrary, RTLD_LAZY | RTLD_NODELETE))) {
        KEST_LOG_ERR("Failed to dlopen [%s], errno=%m.", szLibrary);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return nullptr;
    }
    ::dlerror();
    // dlerror was cleared just before, so a message now belongs to this lookup, and a symbol whose
    // value is null is not taken for a failure.
    void *fn = ::dlsym(handle, szSymbol);
    if (const char *err = ::dlerror()) {
        KEST_LOG_ERR("Failed to dlsym, errno=%s.", err);
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
    }
    *ppHandle = handle;
    // The handle is stored back even when the symbol is missing, leaving it to
    // KESTVirtualSpaceImplDlClose either way.
    return fn;
}

extern "C" void KESTVirtualSpaceImplDlClose(void *pHandle) noexcept {
    if (pHandle) ::dlclose(pHandle);
}
