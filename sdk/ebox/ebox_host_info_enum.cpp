/*
 * Enumerates SCSI hosts into a list of host-info records, then merges them into expansion units.
 * Each directory entry named host* gets a record holding its handle, its vendor and device ids and
 * its split device list; a host that fails any step is skipped. When the merge yields units, the
 * host list is freed and the units are returned with their count. Otherwise the host list itself
 * comes back with 0.
 */
#include <dirent.h>
#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ebox_internal.h"
#include "kestguard.hpp"
#include "kestmem.hpp"

using namespace kest::ebox;

namespace {

// Frees a scandir result at scope end.
struct Entries {
    // Owns scandir's array and every entry in it, so each return path frees them.
    struct dirent **list = nullptr;
    int count = 0;
    ~Entries() {
        for (int i = 0; i < count; ++i) std::free(list[i]);
        std::free(list);
    }
};

// The record of one host, or nullptr when it has no usable handle or
// identity.
KEST_EBOX_HOST_INFO *host_record(const char *entry) {
    auto *rec = static_cast<KEST_EBOX_HOST_INFO *>(kest::core::mem_calloc(1, sizeof(KEST_EBOX_HOST_INFO)));
    if (!rec) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Example: entry "host12" gives host number 12, read from the text after "host".
    rec->hostNum = static_cast<int>(std::strtol(entry + 4, nullptr, 10));
    rec->unitIndex = 1;
    const int n = std::snprintf(rec->szHostPath, sizeof rec->szHostPath, "%s%s/", kHostDir, entry);
    KEST_EBOX_HANDLE &h = rec->handle;
    char vendor[256] = {};
    char list[kListMax] = {};
    char deep[16] = {};
    bool ok = n > 0 && n < KEST_EBOX_PATH_MAX && KESTEBoxHandleGet(rec->szHostPath, &h, rec->hostNum) == 1 &&
              h.ops.vendorIdGet && h.ops.vendorIdGet(&h, vendor, sizeof vendor) == 1 && h.ops.deviceIdGet &&
              h.ops.deviceIdGet(&h, rec->szDeviceId, sizeof rec->szDeviceId) == 1 && h.ops.deviceListGet &&
              h.ops.deviceListGet(&h, list, sizeof list) == 1;
    if (ok) {
        // The vendor text is cut to 31 characters.
        std::snprintf(rec->szVendorId, sizeof rec->szVendorId, "%.31s", vendor);
        rec->pDeviceList = KLIBCSzListAlloc(512);
        ok = rec->pDeviceList && split_onto(&rec->pDeviceList, list);
    }
    if (!ok) {
        KESTEBoxHostInfoListFree(rec);
        return nullptr;
    }
    // deepSleep is set only when the key reads exactly "yes".
    rec->deepSleep = info_key(&h, "deepsleep_support", deep, sizeof deep) && std::strcmp(deep, "yes") == 0;
    return rec;
}

int host_info_enum(KEST_EBOX_HOST_INFO **ppList) {
    KEST_CHECK_PTR(ppList, -1);
    *ppList = nullptr;
    Entries hosts;
    // alphasort orders names as text, so host10 comes before host2.
    hosts.count = ::scandir(kHostDir, &hosts.list, nullptr, alphasort);
    if (hosts.count < 0) {
        hosts.count = 0;
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    KEST_EBOX_HOST_INFO *head = nullptr;
    KEST_EBOX_HOST_INFO **tail = &head;
    for (int i = 0; i < hosts.count; ++i) {
        const char *entry = hosts.list[i]->d_name;
        if (::fnmatch("host*", entry, 0) != 0) continue;
        KEST_EBOX_HOST_INFO *rec = host_record(entry);
        if (!rec) continue;
        *tail = rec;
        tail = &rec->pNext;
    }
    KEST_EBOX_HOST_INFO *units = head ? KESTEBoxHostInfoMerge(head) : nullptr;
    // Without units, the host list is handed back as it is, with a return of 0 even when it holds
    // records.
    if (!units) {
        *ppList = head;
        return 0;
    }
    KESTEBoxHostInfoListFree(head);
    *ppList = units;
    int count = 0;
    for (KEST_EBOX_HOST_INFO *u = units; u; u = u->pNext) ++count;
    return count;
}

}  // namespace

extern "C" int KESTEBoxHostInfoEnum(KEST_EBOX_HOST_INFO **ppList) noexcept {
    return KEST_GUARDED(-1, host_info_enum(ppList));
}
