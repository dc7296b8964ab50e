/*
 * Builds the list of space records that match a filter. Spaces parsed from the mapping file are
 * completed with live array, volume-group and size data, and each pool also yields one record per
 * logical volume. Build records from the building file then lay their status onto matching spaces,
 * and early-step builds with no mapped space are appended as records of their own. A final pass
 * drops what the filter refuses and runs the virtual space check on the rest. The caller owns the
 * result and frees it with KESTSpaceInfoFree.
 */
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "kestcoreptr.hpp"
#include "kestdisk.h"
#include "kestfs.h"
#include "kestguard.hpp"
#include "kesthw.h"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

struct InfoFree {
    void operator()(SPACE_INFO *p) const { KESTSpaceInfoFree(p); }
};
using InfoPtr = std::unique_ptr<SPACE_INFO, InfoFree>;
struct BuildFree {
    void operator()(SPACE_BUILD_OBJECT *p) const { KESTSpaceBuildFileObjectFree(p); }
};

// A list of copies of every array of another list, refs 1.
RAID_LIST *raid_list_dup(const RAID_LIST *src) {
    // Entries without info are skipped, so an empty input, or one holding only such entries,
    // yields nullptr just as a failure does.
    RAID_LIST *out = nullptr;
    for (; src; src = src->next) {
        if (!src->info) continue;
        RAID_INFO *copy = KESTRaidInfoDup(src->info);
        // On a failed copy or push, everything built so far is freed and nullptr is returned, so a
        // partial list is never handed out.
        if (!copy || KESTRaidListPush(&out, copy) != 0) {
            KESTRaidInfoFree(copy);
            KESTRaidListFree(out);
            return nullptr;
        }
    }
    return out;
}

int partition_of(const char *member) {
    const std::string_view m(member);
    // Whatever follows the whole-disk prefix is read as a number. If whole_disk gives "/dev/sdb"
    // for "/dev/sdb5", the result is 5, and a path equal to its whole disk gives 0.
    const std::size_t cut = whole_disk(m).size();
    return cut < m.size() ? std::atoi(member + cut) : 0;
}

bool any_member_on_partition(const RAID_INFO *r, int partition) {
    for (const RAID_DISK *d = r->disks; d; d = d->next)
        if (partition_of(d->szPath) == partition) return true;
    return false;
}

int count_arrays(const RAID_LIST *l) {
    int n = 0;
    for (; l; l = l->next) n += l->info ? 1 : 0;
    return n;
}

// Arrays numbered 101 and up decide first: only such arrays give whole disk, and a mix with
// lower-numbered ones gives mixed (e.g. md101 with md1). Otherwise an md path is RAID. A path
// outside /dev/vg is single disk when its port passes the check and RAID when it does not. A
// volume-group path is VG RAID when its first array has a member on partition 5. It is VG multi
// RAID when there is a group, more than one array, and a member on partition 3; otherwise it is
// RAID.
int device_type_of(const SPACE_INFO *s) {
    int big = 0, small = 0;
    for (const RAID_LIST *l = s->pRaids; l; l = l->next) {
        if (!l->info) continue;
        // An array path that yields no md number counts as 0, a low number.
        const int n = md_num(l->info->szPath).value_or(0);
        (n >= 101 ? big : small)++;
    }
    if (big > 0 && small == 0) return KEST_SPACE_DEV_WHOLE_DISK;
    if (big > 0) return KEST_SPACE_DEV_MIXED;
    if (starts_with(s->szPath, "/dev/md")) return KEST_SPACE_DEV_RAID;
    if (!starts_with(s->szPath, "/dev/vg")) {
        const DISK_PORT_TYPE port = KESTExternalDiskPortCheck(s->szPath);
        return port != DISK_PORT_TYPE_UNKNOWN && port != DISK_PORT_TYPE_KESTBOOT ? KEST_SPACE_DEV_SINGLE_DISK
                                                                                 : KEST_SPACE_DEV_RAID;
    }
    const RAID_INFO *first = s->pRaids ? s->pRaids->info : nullptr;
    if (first && any_member_on_partition(first, 5)) return KEST_SPACE_DEV_VG_RAID;
    if (s->pVG && count_arrays(s->pRaids) > 1)
        for (const RAID_LIST *l = s->pRaids; l; l = l->next)
            if (l->info && any_member_on_partition(l->info, 3)) return KEST_SPACE_DEV_VG_MULTI_RAID;
    return KEST_SPACE_DEV_RAID;
}

bool single_member(const RAID_INFO *r) { return r->disks && !r->disks->next; }

// Sums sync progress over the space's arrays and sets status and flags from it. A crashed array
// only raises the crashed flag. A running rebuild adds its done and total, a started one adds only
// its total, and an idle RAID0, linear or single-member array adds its DD progress. Any nonzero
// total makes the space syncing, with its detail picked from the first array's level, or -1 when
// no listed level applies.
void fill_status(SPACE_INFO *s) {
    uint64_t done = 0, total = 0;
    for (const RAID_LIST *l = s->pRaids; l; l = l->next) {
        const RAID_INFO *r = l->info;
        if (!r) continue;
        if (r->status == KEST_RAID_STATUS_CRASHED) {
            s->flags |= KEST_SPACE_FLAG_CRASHED;
            continue;
        }
        if (r->rebuild.state == KEST_RAID_REBUILD_RUNNING) {
            done += r->rebuild.done;
            total += r->rebuild.total;
        } else if (r->rebuild.state == KEST_RAID_REBUILD_STARTED) {
            total += r->rebuild.total;
        } else {
            if (r->level == KEST_RAID_LEVEL_RAID0 || r->level == KEST_RAID_LEVEL_LINEAR || single_member(r)) {
                uint64_t d = 0, t = 0;
                if (KESTDiskDDStatusGet(r->szPath, &d, &t) == 0) {
                    done += d;
                    total += t;
                }
            }
            // Degraded is noted only for arrays that are neither crashed nor rebuilding.
            if (r->status == KEST_RAID_STATUS_DEGRADED) s->flags |= KEST_SPACE_FLAG_DEGRADED;
        }
    }
    s->done = done;
    s->total = total;
    const RAID_INFO *first = s->pRaids ? s->pRaids->info : nullptr;
    if (total != 0) {
        s->status = KEST_SPACE_STATUS_SYNCING;
        s->statusDetail = -1;
        if (first) {
            if (first->level == KEST_RAID_LEVEL_RAID1) s->statusDetail = 12;
            else if (first->level == KEST_RAID_LEVEL_RAID5 || first->level == KEST_RAID_LEVEL_RAID6 ||
                     first->level == KEST_RAID_LEVEL_RAID10)
                s->statusDetail = 13;
            else if (first->level == KEST_RAID_LEVEL_RAID0 || first->level == KEST_RAID_LEVEL_LINEAR ||
                     single_member(first))
                s->statusDetail = 14;
        }
    } else {
        s->status = KEST_SPACE_STATUS_NORMAL;
        s->statusDetail = -1;
    }
    // Flags are only added here, never cleared, so bits the record already held stay set.
    if (s->pVG && !s->pVG->normal) s->flags |= KEST_SPACE_FLAG_VG_ABNORMAL;
}

// A single-disk space is taken as internal. Any other space collects the whole disks of all array
// members and lets KESTSpaceDiskListContainerType classify them.
void fill_container(SPACE_INFO *s) {
    if (s->deviceType == KEST_SPACE_DEV_SINGLE_DISK) {
        s->diskContainer = KEST_SPACE_CONTAINER_INTERNAL;
        return;
    }
    kest::ListPtr disks(KLIBCSzListAlloc(512));
    bool ok = disks != nullptr;
    for (const RAID_LIST *l = s->pRaids; ok && l; l = l->next) {
        if (!l->info) continue;
        for (const RAID_DISK *d = l->info->disks; ok && d; d = d->next) {
            ok = KLIBCSzListPush(kest::inout(disks), whole_disk(d->szPath).c_str()) >= 0;
        }
    }
    SPACE_DISK_CONTAINER c{};
    // On an allocation or push failure, or when no disk could be classified, diskContainer keeps
    // its earlier value.
    if (!ok || KESTSpaceDiskListContainerType(disks.get(), &c) != 0) {
        KEST_LOG_ERR("Failed to alloc disk list");
        return;
    }
    s->diskContainer = c.container;
}

// Appends in constant time, where a push walks the whole list.
class Tail {
public:
    // The constructor walks once to the end of the list already there, so pushes land after
    // existing records.
    explicit Tail(SPACE_INFO **list) : at_(list) {
        while (*at_) at_ = &(*at_)->next;
    }
    void push(SPACE_INFO *s) {
        // Clearing next first keeps a pushed record from dragging its old chain into this list.
        s->next = nullptr;
        *at_ = s;
        at_ = &s->next;
    }

private:
    SPACE_INFO **at_;
};

// A parsed space brought up to date with the live arrays and devices. Its
// group passes to the new record: the parsed list is dropped afterwards.
InfoPtr complete(SPACE_INFO *p) {
    InfoPtr c(KESTSpaceInfoAlloc());
    if (!c) {
        KEST_LOG_ERR("Failed to alloc for space '%s'(reference path: '%s'). errno=%m", p->szPath, p->szReference);
        return nullptr;
    }
    *c = *p;
    // The whole-record copy above shares the parsed record's pointers, so they are cleared and
    // rebuilt here, and the parsed list stays the only owner of what it still holds.
    c->next = nullptr;
    c->pVG = nullptr;
    c->pRaids = nullptr;
    for (const RAID_LIST *l = p->pRaids; l; l = l->next) {
        if (!l->info) continue;
        RAID_INFO *live = nullptr;
        // Arrays that cannot be read live are left out. For the others, the UUID kept in the
        // parsed record replaces the live one.
        if (KESTRaidInfoGet(l->info->szPath, &live) != 1 || !live) continue;
        copy_field(live->szUUID, l->info->szUUID);
        if (KESTRaidListPush(&c->pRaids, live) != 0) KESTRaidInfoFree(live);
    }
    if (p->pVG) {
        // The volume group is moved, not copied: the parsed pointer is nulled, so freeing the
        // parsed list later leaves the group alone.
        c->pVG = std::exchange(p->pVG, nullptr);
        // Volume sizes are refreshed from their mapper devices, and a volume whose size cannot be
        // read keeps its parsed size.
        for (LVM_LV_INFO *lv = c->pVG->pLVs; lv; lv = lv->next) {
            uint64_t bytes = 0;
            if (KESTSpaceDeviceSizeGet(lv->szMapperPath, &bytes) == 0) lv->size = bytes;
        }
    }
    // A pool, or any space with a group, takes the group's total size, and a pool with no group
    // gets 0. Other spaces ask the device at their path and get 0 on failure.
    if (c->type == KEST_SPACE_TYPE_POOL) {
        c->size = c->pVG ? c->pVG->totalSize : 0;
    } else if (c->pVG) {
        c->size = c->pVG->totalSize;
    } else {
        uint64_t bytes = 0;
        c->size = KESTSpaceDeviceSizeGet(p->szPath, &bytes) == 0 ? bytes : 0;
    }
    c->deviceType = device_type_of(c.get());
    // Only VG RAID spaces get a class from the first array's level; for example, RAID6 gives 2.
    // Whole-disk and mixed spaces keep the parsed class, and every other type gets 0.
    if (c->deviceType == KEST_SPACE_DEV_VG_RAID) {
        const int level = c->pRaids && c->pRaids->info ? c->pRaids->info->level : 0;
        if (level == KEST_RAID_LEVEL_RAID1 || level == KEST_RAID_LEVEL_RAID5) {
            c->raidClass = 1;
        } else if (level == KEST_RAID_LEVEL_RAID6) {
            c->raidClass = 2;
        } else {
            KEST_LOG_ERR("unknown RAID level: %d", level);
            c->raidClass = 1;
        }
    } else if (c->deviceType != KEST_SPACE_DEV_WHOLE_DISK && c->deviceType != KEST_SPACE_DEV_MIXED) {
        c->raidClass = 0;
    }
    // Status and container come last because both read the live arrays and device type set above.
    fill_status(c.get());
    fill_container(c.get());
    if (std::strcmp(c->szReference, "@storage_pool") == 0) copy_field(c->szReference, c->szDevPath);
    c->szSnapshotOrigin[0] = '\0';
    return c;
}

// The pool's logical volumes as records of their own, then the pool.
void add_pool(SPACE_INFO *parsed, const SPACE_FILTER &filter, Tail &out) {
    // A pool with no group or no arrays is dropped whole, together with its volumes.
    InfoPtr pool = complete(parsed);
    if (!pool || !pool->pVG || !pool->pRaids) return;
    LVM_VG_INFO *shared_vg = nullptr;
    RAID_LIST *shared_raids = nullptr;
    for (const LVM_LV_INFO *lv = pool->pVG->pLVs; lv; lv = lv->next) {
        InfoPtr r(KESTSpaceInfoAlloc());
        if (!r) continue;
        std::memcpy(r->szDevPath, pool->szPath, sizeof r->szDevPath);
        r->type = lv->spaceType & 3;
        r->size = lv->size;
        copy_field(r->szReference, lv->szReference);
        copy_field(r->szPath, lv->szPath);
        // The filter sees only the volume's own fields, before any pool status or copies are
        // attached, so a rejected volume costs nothing more.
        if (KESTSpaceFilterMatch(&filter, r.get()) != 1) continue;
        r->deviceType = pool->deviceType;
        r->raidClass = pool->raidClass;
        r->flags = pool->flags;
        r->status = pool->status;
        r->statusDetail = pool->statusDetail;
        r->buildTask = pool->buildTask;
        r->done = pool->done;
        r->total = pool->total;
        r->pid = pool->pid;
        r->diskContainer = pool->diskContainer;
        // The first accepted volume gets fresh copies of the group and array list. Later volumes
        // share those same copies by raising their refs, so all volume records point at one pair
        // that is separate from the pool's own.
        if (!shared_vg) {
            shared_vg = vg_dup(pool->pVG);
            shared_raids = raid_list_dup(pool->pRaids);
            // If either copy fails, both are freed and the function returns. Earlier volume
            // records stay in the list, and the pool record is dropped.
            if (!shared_vg || !shared_raids) {
                KESTLvmVgInfoFree(shared_vg);
                KESTRaidListFree(shared_raids);
                return;
            }
        } else {
            ++shared_vg->refs;
            ++shared_raids->refs;
        }
        r->pVG = shared_vg;
        r->pRaids = shared_raids;
        out.push(r.release());
    }
    if (KESTSpaceFilterMatch(&filter, pool.get()) == 1) out.push(pool.release());
}

// Adds build progress chosen by the build task number; an object with no building device adds
// nothing.
void add_progress(SPACE_INFO *b, const SPACE_BUILD_OBJECT *o) {
    if (!o->pBuildingDevices || o->pBuildingDevices->nItem == 0) return;
    const char *first = o->pBuildingDevices->items[0];
    switch (o->buildTask) {
    // The first building device string holds several names separated by spaces, and the DD
    // progress of each is summed.
    case 2: {
        KLIB_SZ_LIST *parts = KLIBCSzListAlloc(512);
        if (parts && KLIBCStrTok(first, " ", &parts) >= 0) {
            for (int i = 0; i < parts->nItem; ++i) {
                uint64_t d = 0, t = 0;
                if (KESTDiskDDStatusGet(parts->items[i], &d, &t) == 0) {
                    b->done += d;
                    b->total += t;
                }
            }
        }
        KLIBCSzListFree(parts);
        break;
    }
    case 3:
    case 4:
    case 5:
        if (KESTRaidRebuildProgressCalculate(o->pBuildingDevices, &b->done, &b->total) != 0)
            KEST_LOG_ERR("Failed to get RAID building status");
        break;
    case 6: KESTFSMkfsStatusGet(first, &b->done, &b->total); break;
    case 7: {
        float pct = 0;
        // Expansion reports a percentage, so total is 100 and done is the percentage cut to a
        // whole number. On a failed query, done stays as it was.
        if (KESTFSExpandProgressGet(first, &pct) == 0) b->done = static_cast<uint64_t>(pct);
        b->total = 100;
        break;
    }
    default:
        // These task ranges set a fixed done value and leave total untouched; any other task
        // number changes nothing.
        if (o->buildTask >= 8 && o->buildTask <= 13) b->done = 1;
        else if (o->buildTask >= 14 && o->buildTask <= 16) b->done = 0;
    }
}

// The array a space at build step 1 will have.
void add_synthesised_array(SPACE_INFO *b, const SPACE_BUILD_OBJECT *o) {
    RAID_INFO *r = KESTRaidInfoAlloc();
    if (!r) {
        KEST_LOG_ERR("failed to alloc RAID info");
        return;
    }
    const int n = o->pDisks ? o->pDisks->nItem : 0;
    r->level = o->raidLevel;
    // With a spare requested, the last listed disk is the spare and is not counted; for example,
    // four disks give raidDisks 3, with slot 3 marked as the spare.
    r->raidDisks = n - (o->isAddSpare ? 1 : 0);
    // Pushed last to first, so that the chain reads in the listed order.
    for (int i = n - 1; i >= 0; --i) {
        RAID_DISK *d = KESTRaidDiskListAlloc();
        if (!d) {
            KEST_LOG_ERR("failed to alloc, errno=%m");
            KESTRaidInfoFree(r);
            return;
        }
        copy_field(d->szPath, o->pDisks->items[i]);
        d->state = (o->isAddSpare && i == n - 1) ? KEST_RAID_DISK_SPARE : KEST_RAID_DISK_IN_SYNC;
        d->slot = i;
        KESTRaidDiskListPush(&r->disks, d);
    }
    if (KESTRaidListPush(&b->pRaids, r) != 0) KESTRaidInfoFree(r);
}

// Turns one building-file object into a record with status building, its step kept as
// statusDetail, and its paths filled by space type.
InfoPtr build_record(const SPACE_BUILD_OBJECT *o) {
    InfoPtr b(KESTSpaceInfoAlloc());
    if (!b) {
        KEST_LOG_ERR("Failed to alloc for space '%s'(type: '%d'). errno=%m", o->szPath, o->spaceType);
        return nullptr;
    }
    b->status = KEST_SPACE_STATUS_BUILDING;
    b->type = o->spaceType;
    b->deviceType = o->deviceType;
    switch (o->spaceType) {
    case KEST_SPACE_TYPE_VOLUME:
    case KEST_SPACE_TYPE_ISCSI:
        copy_field(b->szReference, o->szPath);
        copy_field(b->szDevPath, o->szPoolPath);
        // Volumes and iSCSI spaces take the pool path as their own only when raid groups are
        // supported.
        if (KLIBCConfSupportRaidGroup() == 1) copy_field(b->szPath, o->szPoolPath);
        break;
    case KEST_SPACE_TYPE_SSD_CACHE:
        copy_field(b->szReference, o->szPath);
        copy_field(b->szDevPath, o->szPoolPath);
        break;
    case KEST_SPACE_TYPE_POOL:
    case KEST_SPACE_TYPE_UNUSED:
        copy_field(b->szPath, o->szPath);
        copy_field(b->szDevPath, o->szPath);
        break;
    default: break;
    }
    b->statusDetail = o->step;
    b->buildTask = o->buildTask;
    b->pid = o->pid;
    b->flags = (o->step == 3 || o->step == 15) ? KEST_SPACE_FLAG_BUILDING : 0;
    add_progress(b.get(), o);
    // Only step 1 of the three listed array device types gets a placeholder array.
    if (o->step == 1 && (o->deviceType == KEST_SPACE_DEV_VG_RAID || o->deviceType == KEST_SPACE_DEV_RAID ||
                         o->deviceType == KEST_SPACE_DEV_VG_MULTI_RAID))
        add_synthesised_array(b.get(), o);
    return b;
}

void copy_build_status(SPACE_INFO *mapped, const SPACE_INFO *b) {
    // Flags are copied only when the build record has some, so a zero does not wipe the mapped
    // flags; every other status field is overwritten.
    if (b->flags > 0) mapped->flags = b->flags;
    mapped->status = b->status;
    mapped->statusDetail = b->statusDetail;
    mapped->buildTask = b->buildTask;
    mapped->done = b->done;
    mapped->total = b->total;
    mapped->pid = b->pid;
}

int info_enum(const SPACE_FILTER *pFilter, SPACE_INFO **ppList) {
    // *ppList must be null on entry, because the result replaces it rather than extending it.
    if (!pFilter || !ppList || *ppList) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A local copy lets szPath point at the layer space path, and that buffer lives as long as the
    // filter is used.
    SPACE_FILTER filter = *pFilter;
    char layer_space[128];
    if (filter.szPath && KESTVirtualSpaceLayerSpacePathGet(filter.szPath, layer_space, sizeof layer_space) == 0)
        filter.szPath = layer_space;

    if (tmp_dir_refused()) return -1;
    SPACE_INFO *raw = nullptr;
    if (KESTSpaceMapFileParse(kMapFile, &raw) < 0) {
        KEST_LOG_ERR("failed to parse spaces of /tmp/space/space_mapping.xml");
        KEST_LOG_ERR("Failed to enum spaces from mapping file");
        KESTSpaceInfoFree(raw);
        return -1;
    }
    InfoPtr parsed(raw);
    SPACE_INFO *mapped = nullptr;
    InfoPtr mapped_owner;
    Tail tail(&mapped);
    for (SPACE_INFO *p = parsed.get(); p; p = p->next) {
        switch (p->type) {
        case KEST_SPACE_TYPE_VOLUME:
        case KEST_SPACE_TYPE_ISCSI:
        case KEST_SPACE_TYPE_SSD_CACHE:
        case KEST_SPACE_TYPE_UNUSED: {
            InfoPtr c = complete(p);
            if (c && KESTSpaceFilterMatch(&filter, c.get()) == 1) tail.push(c.release());
            break;
        }
        case KEST_SPACE_TYPE_POOL: add_pool(p, filter, tail); break;
        default: KEST_LOG_ERR("bad space type: %s(%d) ", p->szPath, p->type);
        }
        // The owner is pointed at the current head after each record, since the head may have
        // changed from null. Release comes first because resetting to the pointer it already holds
        // would free the list.
        mapped_owner.release();
        mapped_owner.reset(mapped);
    }
    // Completed records keep nothing of the parsed list except the moved volume groups, whose
    // parsed pointers are already nulled.
    parsed.reset();

    SPACE_BUILD_OBJECT *objects = nullptr;
    // A building-file failure returns -1, and the owners free everything built so far.
    if (KESTSpaceBuildFileGet(&objects) != 0) {
        KEST_LOG_ERR("failed to parse building space file");
        KEST_LOG_ERR("Failed to enum spaces from building file");
        return -1;
    }
    std::unique_ptr<SPACE_BUILD_OBJECT, BuildFree> objects_owner(objects);
    std::vector<InfoPtr> builds;
    for (const SPACE_BUILD_OBJECT *o = objects; o; o = o->next)
        if (InfoPtr b = build_record(o)) builds.push_back(std::move(b));
    objects_owner.reset();

    // First pass: a build lays its status on each pool that is the same space, and on any record
    // whose device path equals the build's nonempty path.
    for (const InfoPtr &b : builds)
        for (SPACE_INFO *m = mapped; m; m = m->next)
            if ((m->type == KEST_SPACE_TYPE_POOL && same_space(b.get(), m)) ||
                (b->szPath[0] != '\0' && std::strcmp(b->szPath, m->szDevPath) == 0))
                copy_build_status(m, b.get());
    // Second pass: non-pool records that are the same space as a build take its status,
    // overwriting anything the first pass laid on them.
    for (const InfoPtr &b : builds)
        for (SPACE_INFO *m = mapped; m; m = m->next)
            if (m->type != KEST_SPACE_TYPE_POOL && same_space(b.get(), m)) copy_build_status(m, b.get());
    std::vector<SPACE_INFO *> unmapped;
    for (InfoPtr &b : builds) {
        const int step = b->statusDetail;
        // Only builds at steps 1, 2, 15 or 17 with no matching mapped record become records of
        // their own. Every other build record is freed with the vector.
        if (step != 1 && step != 2 && step != 15 && step != 17) continue;
        bool found = false;
        for (const SPACE_INFO *m = mapped; m && !found; m = m->next) found = same_space(b.get(), m);
        if (!found) unmapped.push_back(b.release());
    }
    // Unmapped builds go after all mapped records. They have not met the filter yet, and the next
    // loop applies it.
    for (SPACE_INFO *b : unmapped) tail.push(b);
    mapped_owner.release();
    mapped_owner.reset(mapped);

    int count = 0;
    // One look at the layer file for all spaces, not one each.
    const bool layers = tmp_file_state(kLayerFile) == TmpFile::kTrusted;
    // Records the filter refuses are unlinked and freed in place. Survivors get the virtual space
    // check, whose failure is logged but does not drop the record.
    for (SPACE_INFO **p = &mapped; *p;) {
        if (KESTSpaceFilterMatch(&filter, *p) != 1) {
            SPACE_INFO *drop = *p;
            *p = drop->next;
            drop->next = nullptr;
            KESTSpaceInfoFree(drop);
            continue;
        }
        if (virtual_space_info_check(*p, layers) != 0)
            KEST_LOG_ERR("failed to check virtual space. " KEST_ERR_FMT, KEST_ERR_ARGS);
        ++count;
        p = &(*p)->next;
    }
    // The chain passes to the caller, and the return value is its length, 0 when nothing matched.
    mapped_owner.release();
    *ppList = mapped;
    return count;
}

}  // namespace

extern "C" int KESTSpaceInfoEnum(const SPACE_FILTER *pFilter, SPACE_INFO **ppList) noexcept {
    return KEST_GUARDED(-1, info_enum(pFilter, ppList));
}

// Filters by type mask alone, so a record passes when its type shares any bit with typeMask.
extern "C" int KESTSpaceInfoEnumByType(int typeMask, SPACE_INFO **ppList) noexcept {
    SPACE_FILTER filter{};
    filter.pTypeMask = &typeMask;
    return KESTSpaceInfoEnum(&filter, ppList);
}
