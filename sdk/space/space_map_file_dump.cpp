/*
 * Rebuilds the space map from the RAID arrays and LVM volume groups now present and writes it with
 * KESTSpaceMapFileWrite. map_file_dump walks the arrays, skipping md0 and md1. It reads each
 * array's block, or builds one for arrays above md100. An array whose volume group already has a
 * space joins that space. An array with no disks, or whose group has no superblock, takes its
 * space from the previous map. Any other array gets a new space and descriptions. Rebuild owns the
 * new lists until the write and frees them on every return. The result counts the written spaces,
 * or is -1.
 */
#include <memory>

#include "kestcoreptr.hpp"
#include "kestdisk.h"
#include "kestfs.h"
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

// Deleters, so that each list or object from the library is freed by its own free function when a
// unique_ptr lets go of it.
struct InfoFree {
    void operator()(SPACE_INFO *p) const { KESTSpaceInfoFree(p); }
};
using InfoPtr = std::unique_ptr<SPACE_INFO, InfoFree>;
struct MetaFree {
    void operator()(SPACE_META *m) const { KESTSpaceMetaFree(m); }
};
struct BlockFree {
    void operator()(KEST_BLOCK *b) const { KESTSpaceBlockFree(b); }
};
struct RaidListFree {
    void operator()(RAID_LIST *l) const { KESTRaidListFree(l); }
};
struct VgListFree {
    void operator()(LVM_VG_SB_LIST *l) const { KESTLvmVgSbListFree(l); }
};

// The new map and its descriptions, built in list order.
struct Rebuild {
    SPACE_INFO *spaces = nullptr;
    SPACE_META *metas = nullptr;
    // The lists are freed here whether the write happened or not, so the early returns in
    // map_file_dump leak nothing.
    ~Rebuild() {
        KESTSpaceInfoFree(spaces);
        KESTSpaceMetaFree(metas);
    }
    // Allocates one description, copies the three strings in and pushes it on metas. It returns
    // false only when allocation fails, and every caller ignores that, so a space can be written
    // without its description.
    bool meta(std::string_view name, std::string_view reuse, std::string_view desc) {
        SPACE_META *m = KESTSpaceMetaAlloc();
        if (!m) {
            KEST_LOG_ERR("failed to alloc space meta, errno=%m");
            return false;
        }
        copy_field(m->szName, name);
        copy_field(m->szReuseSpaceId, reuse);
        copy_field(m->szDescription, desc);
        KESTSpaceMetaPush(&metas, m);
        return true;
    }
};

// True when any array listed in the space has exactly this path, e.g. "/dev/md2". Entries with a
// null info are skipped.
bool has_array(const SPACE_INFO *s, const char *md) {
    for (const RAID_LIST *l = s->pRaids; l; l = l->next)
        if (l->info && std::strcmp(l->info->szPath, md) == 0) return true;
    return false;
}

// The previous map's space for the array, when the new map has none of its
// path yet.
InfoPtr carry_over(const char *md, SPACE_INFO *fresh) {
    SPACE_INFO *raw = nullptr;
    // The previous map is searched in two passes: pools, SSD caches and unused spaces first, then
    // volumes and LUNs only when none of those holds the array.
    if (KESTSpaceInfoEnumByType(KEST_SPACE_TYPE_POOL | KEST_SPACE_TYPE_SSD_CACHE | KEST_SPACE_TYPE_UNUSED, &raw) < 0) {
        KEST_LOG_ERR("failed to enum pool. " KEST_ERR_FMT, KEST_ERR_ARGS);
        KESTSpaceInfoFree(raw);
        return nullptr;
    }
    InfoPtr prev(raw);
    SPACE_INFO *found = nullptr;
    for (SPACE_INFO *s = raw; s && !found; s = s->next)
        if (s->type != KEST_SPACE_TYPE_VOLUME && s->type != KEST_SPACE_TYPE_ISCSI && has_array(s, md)) found = s;
    if (!found) {
        raw = nullptr;
        if (KESTSpaceInfoEnumByType(KEST_SPACE_TYPE_VOLUME | KEST_SPACE_TYPE_ISCSI, &raw) < 0) {
            KEST_LOG_ERR("failed to enum volume/Lun. " KEST_ERR_FMT, KEST_ERR_ARGS);
            KESTSpaceInfoFree(raw);
            return nullptr;
        }
        // prev now owns the second list, and the reset frees the first, which had no match.
        prev.reset(raw);
        for (SPACE_INFO *s = raw; s && !found; s = s->next)
            if (has_array(s, md)) found = s;
        // A volume or LUN is carried only when its device path and path are the same string;
        // otherwise nothing is carried.
        if (found && std::strcmp(found->szDevPath, found->szPath) != 0) return nullptr;
    }
    // Nothing is carried when the new map already lists this space, so an array never brings in a
    // second copy of it.
    if (!found || KESTSpaceInfoListHas(fresh, found) == 1) return nullptr;
    // The found node is split out and the rest of the list is freed, leaving taken as the only
    // surviving node.
    SPACE_INFO *head = prev.release();
    InfoPtr taken(KESTSpaceSplitFromList(&head, found));
    KESTSpaceInfoFree(head);
    // The reference is reset by type. An SSD cache keeps its old reference after the prefix, e.g.
    // "abc" becomes "@ssd_cache:abc", which the parser turns back into "abc" by dropping 11
    // characters.
    if (taken->type == KEST_SPACE_TYPE_POOL) {
        copy_field(taken->szReference, "@storage_pool");
    } else if (taken->type == KEST_SPACE_TYPE_UNUSED) {
        copy_field(taken->szReference, "@unused");
    } else if (taken->type == KEST_SPACE_TYPE_SSD_CACHE) {
        // The cached space's UUID stays with it.
        copy_field(taken->szReference, "@ssd_cache:" + std::string(taken->szReference));
    }
    return taken;
}

// Copies the previous map's description of the carried path, when one is stored, then moves the
// space onto the new list and counts it. A space with no stored description is kept without one.
void take_carried(Rebuild &rb, InfoPtr carried, int *count) {
    SPACE_META *old = nullptr;
    if (KESTSpaceMetaGet(carried->szPath, &old) == 0 && old)
        rb.meta(carried->szPath, old->szReuseSpaceId, old->szDescription);
    KESTSpaceMetaFree(old);
    KESTSpaceInfoPush(&rb.spaces, carried.release());
    ++*count;
}

// Returns the first space in the new list whose volume group has this UUID; spaces without a group
// are skipped.
SPACE_INFO *space_with_vg(SPACE_INFO *list, const char *uuid) {
    for (SPACE_INFO *s = list; s; s = s->next)
        if (s->pVG && std::strcmp(s->pVG->szUUID, uuid) == 0) return s;
    return nullptr;
}

// An array of a whole disk (md101 and up) carries no block of its own.
bool made_up_block(const RAID_INFO *r, int md, LVM_VG_SB_LIST *vgs, KEST_BLOCK *block) {
    // The array is always treated as a volume, with its own UUID as its only array.
    block->type = KEST_SPACE_TYPE_VOLUME;
    KLIBCSzListPush(&block->pRaidUUIDs, r->szUUID);
    LVM_VG_SB *sb = nullptr;
    const LVM_VG_SEARCH search{nullptr, r->szPath};
    // A failed search skips the array. With no VG list at all, sb stays null and the array gets
    // the "/volumeX" reference.
    if (vgs && KESTLvmVgSbListSearch(vgs, &search, &sb) < 0) {
        KEST_LOG_ERR("Failed to search LVM sb of '%s'", r->szPath);
        return false;
    }
    if (!sb) {
        // For example, md103 with no group gives "/volumeX3".
        std::snprintf(block->szReference, sizeof block->szReference, "/volumeX%d", md - 100);
        return true;
    }
    block->hasVG = 1;
    copy_field(block->szVGPath, sb->szPath);
    copy_field(block->szVGUUID, sb->szUUID);
    // The designed PV count is the length of the superblock's PV list, or 0 when it has none.
    block->designedPVCount = sb->pPVList ? static_cast<uint32_t>(sb->pPVList->nItem) : 0;
    int vg = 0;
    // The group path must read /dev/vg<n>; e.g. "/dev/vg2" gives "/volume2". Any other form drops
    // the array.
    if (std::sscanf(sb->szPath, "/dev/vg%d", &vg) != 1) {
        KEST_LOG_ERR("bad vg path: '%s'", sb->szPath);
        return false;
    }
    std::snprintf(block->szReference, sizeof block->szReference, "/volume%d", vg);
    return true;
}

// Adds one description for each key of the pool's meta that starts with "volume_". Each is named
// "<pool path>/<key>" and holds the key's value. On any failure the pool's volumes are left
// without descriptions, and the pool is still written.
void add_pool_metas(Rebuild &rb, const SPACE_INFO *s) {
    kest::HashPtr hash(KLIBCSzHashAlloc(1024));
    if (!hash) {
        KEST_LOG_ERR("failed to alloc hash");
        return;
    }
    const int rc = KESTSpacePoolMetaEnum(s->pVG->szPath, kest::inout(hash));
    KLIB_SZ_HASH *h = hash.get();
    if (rc != 0) {
        KEST_LOG_ERR("failed to enum pool meta of '%s'", s->pVG->szPath);
        return;
    }
    kest::ListPtr keys(KLIBCSzListAlloc(1024));
    if (!keys) {
        KEST_LOG_ERR("failed to alloc list");
        return;
    }
    const int n = KLIBCSzHashEnumKey(h, kest::inout(keys));
    KLIB_SZ_LIST *k = keys.get();
    if (n < 0) {
        KEST_LOG_ERR("failed to enum key of hash");
        return;
    }
    for (int i = 0; i < k->nItem; ++i) {
        const char *key = k->items[i];
        if (!starts_with(key, "volume_")) continue;
        const char *value = KLIBCSzHashGetValue(h, key);
        rb.meta(std::string(s->szPath) + "/" + key, "", value ? value : "");
    }
}

// A new space for the array from its block.
InfoPtr make_space(const RAID_INFO *r, const KEST_BLOCK *block, const LVM_VG_SB *sb) {
    InfoPtr s(KESTSpaceInfoAlloc());
    if (!s) return nullptr;
    s->pRaids = raid_list_of(r);
    if (!s->pRaids) {
        KEST_LOG_ERR("failed to dup RAID");
        return nullptr;
    }
    // The reference follows the block's type. Pools, unused spaces and SSD caches get a tag, and
    // any other type copies the block's reference.
    s->type = static_cast<int>(block->type);
    switch (s->type) {
    case KEST_SPACE_TYPE_SSD_CACHE: copy_field(s->szReference, "@ssd_cache:" + std::string(block->szReference)); break;
    case KEST_SPACE_TYPE_UNUSED: copy_field(s->szReference, "@unused"); break;
    case KEST_SPACE_TYPE_POOL: copy_field(s->szReference, "@storage_pool"); break;
    default: copy_field(s->szReference, block->szReference);
    }
    if (block->hasVG) {
        LVM_VG_INFO *vg = KESTLvmVgInfoAlloc();
        if (!vg) {
            KEST_LOG_ERR("Failed to alloc LVM VG info, errno=%m");
            return nullptr;
        }
        vg->refs = 1;
        s->pVG = vg;
        copy_field(vg->szPath, block->szVGPath);
        // The group name is the path without "/dev/", e.g. "/dev/vg1" gives "vg1".
        copy_field(vg->szName, starts_with(block->szVGPath, "/dev/") ? block->szVGPath + 5 : block->szVGPath);
        copy_field(vg->szUUID, block->szVGUUID);
        vg->designedPVCount = static_cast<int>(block->designedPVCount);
        // Only this array is listed as a PV here. Later arrays of the same group are appended by
        // map_file_dump through space_with_vg.
        KLIBCSzListPush(&vg->pPVList, r->szPath);
        // Sizes, LVs and the normal flag come only from a superblock. Without one they stay as
        // KESTLvmVgInfoAlloc left them.
        if (sb) {
            vg->totalSize = sb->size;
            vg->freeSize = sb->free;
            vg->peSize = sb->extentSize;
            vg->normal = 1;
            if (sb->pLVs) vg->pLVs = KESTLvmLvListDup(sb->pLVs);
            for (LVM_LV_INFO *lv = vg->pLVs; lv; lv = lv->next) {
                const SPACE_POOL_LV which{block, lv, vg->szPath};
                int type = 0;
                // A name that fails to parse leaves the LV's reference and space type as copied.
                if (KESTSpacePoolLvNameParse(&which, lv->szReference, sizeof lv->szReference, &type) == 0)
                    lv->spaceType = type;
            }
        }
        // Spaces inside a group take the group path plus "/lv", e.g. "/dev/vg1/lv". A pool takes
        // the group path itself. An unknown type is logged and keeps the path it was allocated
        // with.
        switch (s->type) {
        case KEST_SPACE_TYPE_VOLUME:
        case KEST_SPACE_TYPE_ISCSI:
        case KEST_SPACE_TYPE_SSD_CACHE:
        case KEST_SPACE_TYPE_UNUSED: copy_field(s->szPath, std::string(vg->szPath) + "/lv"); break;
        case KEST_SPACE_TYPE_POOL: copy_field(s->szPath, vg->szPath); break;
        default: KEST_LOG_ERR("unknown space type: %d", s->type);
        }
    } else {
        copy_field(s->szPath, r->szPath);
    }
    // The device path is always the whole path buffer copied, so both are equal for every new
    // space.
    std::memcpy(s->szDevPath, s->szPath, sizeof s->szDevPath);
    return s;
}

// Acts only on models without RAID support. When the first data device exists and holds ext3 or
// ext4, one "/volume1" space on it is added and *count becomes 1. A missing device or another
// filesystem adds nothing, and that still counts as success.
bool single_volume_fallback(Rebuild &rb, int *count) {
    if (KLIBCConfSupportRaid() == 1) return true;
    char dev[128] = {};
    if (KESTDiskFirstDataDevicePathGet(dev, sizeof dev) != 0) {
        KEST_LOG_ERR("unable to get data partition");
        return false;
    }
    const int ext = KESTDiskIsExist(dev) == 1 ? KESTFSGetExtTypeByDev(dev) : -1;
    if (ext != KEST_FS_EXT3 && ext != KEST_FS_EXT4) {
        KEST_LOG(LOG_DEBUG, "%s not exist or kest block not found", dev);
        return true;
    }
    SPACE_INFO *s = KESTSpaceInfoAlloc();
    if (!s) {
        KEST_LOG_ERR("Failed to alloc space file obj");
        return false;
    }
    s->type = KEST_SPACE_TYPE_VOLUME;
    copy_field(s->szReference, "/volume1");
    copy_field(s->szPath, dev);
    copy_field(s->szDevPath, dev);
    if (KESTSpaceInfoPush(&rb.spaces, s) != 0) {
        KEST_LOG_ERR("Failed to push map object");
        KESTSpaceInfoFree(s);
        return false;
    }
    *count = 1;
    return true;
}

int map_file_dump() {
    Rebuild rb;
    int fallback = 0, count = 0;
    if (!single_volume_fallback(rb, &fallback)) return -1;
    LVM_VG_SB_LIST *vg_raw = nullptr;
    if (KESTLvmVgSbEnum(&vg_raw) < 0) {
        KEST_LOG_ERR("Failed to enum LVM VG list");
        return -1;
    }
    std::unique_ptr<LVM_VG_SB_LIST, VgListFree> vgs(vg_raw);
    RAID_LIST *raid_raw = nullptr;
    // A failed RAID enumeration counts as no arrays, so the map holds at most the fallback space.
    if (KESTRaidInfoEnum(&raid_raw) < 0) raid_raw = nullptr;
    std::unique_ptr<RAID_LIST, RaidListFree> raids(raid_raw);
    std::unique_ptr<KEST_BLOCK, BlockFree> block(KESTSpaceBlockAlloc());
    if (!block) {
        KEST_LOG_ERR("Failed to alloc space block");
        return -1;
    }
    for (RAID_LIST *node = raids.get(); node; node = node->next) {
        RAID_INFO *r = node->info;
        if (!r || std::strcmp(r->szPath, "/dev/md0") == 0 || std::strcmp(r->szPath, "/dev/md1") == 0) continue;
        // An array without disks can only be carried over from the previous map. When there is
        // nothing to carry, it gets no space.
        if (!r->disks) {
            if (InfoPtr carried = carry_over(r->szPath, rb.spaces)) take_carried(rb, std::move(carried), &count);
            continue;
        }
        // An array whose UUID cannot be read is skipped without a log.
        if (KESTRaidUUIDGet(r->szPath, r->szUUID, sizeof r->szUUID) != 1) continue;
        // The single block is reused for every array, so it is reset before each read.
        KESTSpaceBlockReset(block.get());
        const std::optional<int> md = md_num(r->szPath);
        if (!md) {
            KEST_LOG_ERR("Failed to get mdId: %s", r->szPath);
            continue;
        }
        // Arrays up to md100 have their block read from the array. Above that, the block is built
        // from the volume groups.
        if (*md <= 100) {
            const int got = KESTSpaceRaidBlockGet(r, block.get());
            if (got != 1) {
                KEST_LOG_ERR("Failed to get KEST-block of '%s', ret=%d", r->szPath, got);
                continue;
            }
        } else if (!made_up_block(r, *md, vgs.get(), block.get())) {
            continue;
        }
        LVM_VG_SB *sb = nullptr;
        // When the block's group already has a space, this array joins it as one more array and
        // PV. No new space is made or counted. A failed push only loses this array.
        if (block->hasVG) {
            if (SPACE_INFO *owner = space_with_vg(rb.spaces, block->szVGUUID)) {
                RAID_INFO *copy = KESTRaidInfoDup(r);
                if (!copy || KESTRaidListPush(&owner->pRaids, copy) != 0) {
                    KEST_LOG_ERR("Failed to push RAID info [%s] into list, errno=%m", r->szPath);
                    KESTRaidInfoFree(copy);
                } else {
                    KLIBCSzListPush(&owner->pVG->pPVList, r->szPath);
                }
                continue;
            }
            const LVM_VG_SEARCH search{block->szVGUUID, nullptr};
            // A group is found by UUID only when the search returns 1. Anything else counts as
            // having no superblock.
            if (!vgs || KESTLvmVgSbListSearch(vgs.get(), &search, &sb) != 1) sb = nullptr;
            if (!sb) {
                // Without a superblock the previous map's space is preferred. When there is none,
                // a space is made from the block alone.
                if (InfoPtr carried = carry_over(r->szPath, rb.spaces)) {
                    take_carried(rb, std::move(carried), &count);
                    continue;
                }
            }
        }
        InfoPtr s = make_space(r, block.get(), sb);
        if (!s) continue;
        // Volumes, LUNs and unused spaces get one description each. A pool with a group also gets
        // one for each of its volumes. SSD caches and other types get none.
        switch (s->type) {
        case KEST_SPACE_TYPE_VOLUME:
        case KEST_SPACE_TYPE_ISCSI:
        case KEST_SPACE_TYPE_UNUSED: rb.meta(s->szPath, block->szReuseSpaceId, block->szDescription); break;
        case KEST_SPACE_TYPE_POOL:
            if (s->pVG) add_pool_metas(rb, s.get());
            rb.meta(s->szPath, block->szReuseSpaceId, block->szDescription);
            break;
        default: break;
        }
        KESTSpaceInfoPush(&rb.spaces, s.release());
        ++count;
    }
    // The enumerations are freed before the write; only rb's lists are needed from here on.
    raids.reset();
    vgs.reset();
    block.reset();
    if (KESTSpaceMapFileWrite(rb.spaces, rb.metas) != 0) return -1;
    // For example, a fallback volume and no arrays give 1. A RAID model with three arrays, two of
    // them sharing a group, gives 2.
    return fallback + count;
}

}  // namespace

extern "C" int KESTSpaceMapFileDump(void) noexcept { return KEST_GUARDED(-1, map_file_dump()); }
