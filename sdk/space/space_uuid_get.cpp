/*
 * Returns a newly allocated UUID string for a space, chosen by its type and device layout. Null
 * means failure, with the error set. The caller releases it with kest::core::mem_free, as
 * KESTVirtualSpaceCommonInputFree does.
 */
#include "kestguard.hpp"
#include "kestmem.hpp"
#include "space_internal.h"

namespace {

char *dup(const char *s) {
    const std::size_t n = std::strlen(s) + 1;
    auto *out = static_cast<char *>(kest::core::mem_alloc(n));
    if (!out) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(out, s, n);
    return out;
}

char *uuid_get(const SPACE_INFO *s) {
    if (!s) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    switch (s->type) {
    case KEST_SPACE_TYPE_VOLUME:
    case KEST_SPACE_TYPE_ISCSI:
    case KEST_SPACE_TYPE_SSD_CACHE:
    case KEST_SPACE_TYPE_UNUSED:
        // On a single disk, the space's path itself serves as the identifier.
        if (s->deviceType == KEST_SPACE_DEV_SINGLE_DISK) return dup(s->szPath);
        // A space sitting directly on its RAID device takes the first RAID's UUID. Every other
        // layout, including a VG RAID, asks LVM for the logical volume's UUID.
        if (s->deviceType != KEST_SPACE_DEV_VG_RAID && std::strcmp(s->szPath, s->szDevPath) == 0) {
            if (!s->pRaids || !s->pRaids->info) {
                KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
                return nullptr;
            }
            return dup(s->pRaids->info->szUUID);
        } else {
            char uuid[256] = {};
            if (KESTLvmLvUUIDGet(s->szPath, uuid, sizeof uuid) != 0) return nullptr;
            return dup(uuid);
        }
    case KEST_SPACE_TYPE_POOL:
        if (!s->pVG) {
            KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
            return nullptr;
        }
        // A pool is identified by its volume group's UUID.
        return dup(s->pVG->szUUID);
    default:
        KEST_LOG_ERR("Unknown space type: [%s]/[%d]", s->szPath, s->type);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
}

}  // namespace

extern "C" char *KESTSpaceUUIDGet(const SPACE_INFO *pInfo) noexcept { return KEST_GUARDED(nullptr, uuid_get(pInfo)); }
