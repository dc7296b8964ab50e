/*
 * Groups host records into expansion units. A host whose EMID is "0" starts a new unit record,
 * holding its own unit handle with the host's handle on pLink. Every other host is held back,
 * sorted by EMID. It is then joined to the unit whose linked host shares its sata_host, or failing
 * that its port_no, adding its devices and its handle to that unit's chain. An optional eunitseq
 * list numbers the units by their first disk. The input list stays the caller's; the new list is
 * returned, or nullptr when no unit forms.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ebox_internal.h"
#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "kestmem.hpp"
#include "kesttext.hpp"

using namespace kest::ebox;

namespace {

struct UnitsFree {
    void operator()(KEST_EBOX_HOST_INFO *l) const { KESTEBoxHostInfoListFree(l); }
};

// A host behind a unit's primary one, waiting for its unit.
struct Side {
    std::string path;
    int hostNum;
    long emid;
};

// The unit index of a unit whose first disk is firstDisk: the 1-based
// position of the first sequence entry its name begins with, else 1.
int unit_index(const KLIB_SZ_LIST *seq, const char *firstDisk) {
    if (!seq || !firstDisk) return 1;
    // Example: with sequence "sdb,sdc" and first disk "/dev/sdc1", the name sdc1 begins with sdc,
    // the second entry, so the index is 2. Empty entries are skipped.
    const char *name = std::strncmp(firstDisk, "/dev/", 5) == 0 ? firstDisk + 5 : firstDisk;
    for (int i = 0; i < seq->nItem; ++i) {
        const char *entry = seq->items[i];
        if (entry[0] != '\0' && kest::text::starts_with(name, entry)) return i + 1;
    }
    return 1;
}

// A new unit entry for a primary host, or nullptr.
KEST_EBOX_HOST_INFO *unit_of(const KEST_EBOX_HOST_INFO *host, const KLIB_SZ_LIST *seq) {
    auto *u = static_cast<KEST_EBOX_HOST_INFO *>(kest::core::mem_calloc(1, sizeof(KEST_EBOX_HOST_INFO)));
    if (!u) return nullptr;
    std::memcpy(u->szVendorId, host->szVendorId, sizeof u->szVendorId);
    std::memcpy(u->szDeviceId, host->szDeviceId, sizeof u->szDeviceId);
    std::memcpy(u->szHostPath, host->szHostPath, sizeof u->szHostPath);
    u->hostNum = host->hostNum;
    u->deepSleep = host->deepSleep;
    char list[kListMax];
    // The unit handle must come back with a host handle on pLink; the second call fills it, and
    // join later extends the chain. Any failure frees the whole record.
    bool ok = KESTEBoxUnitHandleGet(u->szHostPath, &u->handle, u->hostNum) == 1 &&
              KESTEBoxHandleGet(u->szHostPath, u->handle.pLink, u->hostNum) == 1 &&
              info_key(&u->handle, "kest_device_list", list, sizeof list);
    if (ok) {
        u->pDeviceList = KLIBCSzListAlloc(512);
        ok = u->pDeviceList && split_onto(&u->pDeviceList, list);
    }
    if (!ok) {
        KESTEBoxHostInfoListFree(u);
        return nullptr;
    }
    // An empty device list or a missing sequence gives index 1.
    u->unitIndex = unit_index(seq, u->pDeviceList->nItem > 0 ? u->pDeviceList->items[0] : nullptr);
    return u;
}

bool same_key(const KEST_EBOX_HANDLE *a, const KEST_EBOX_HANDLE *b, const char *key) {
    char va[KEST_EBOX_ID_MAX], vb[KEST_EBOX_ID_MAX];
    // Both hosts must have the key, with equal values.
    return info_key(a, key, va, sizeof va) && info_key(b, key, vb, sizeof vb) && std::strcmp(va, vb) == 0;
}

// Joins a second host to the unit it belongs to: by "sata_host", else by
// "port_no". false when it has no unit (it is dropped).
bool join(KEST_EBOX_HOST_INFO *units, const Side &side) {
    auto *node = static_cast<KEST_EBOX_HANDLE *>(kest::core::mem_calloc(1, sizeof(KEST_EBOX_HANDLE)));
    if (!node) return false;
    // The node is freed on every false return; ownership passes to the chain only at the end.
    std::unique_ptr<KEST_EBOX_HANDLE, kest::core::MemFree> owner(node);
    if (KESTEBoxHandleGet(side.path.c_str(), node, side.hostNum) != 1) return false;
    KEST_EBOX_HOST_INFO *unit = nullptr;
    // All units are tried with sata_host before any unit is tried with port_no.
    for (const char *key : {"sata_host", "port_no"}) {
        for (KEST_EBOX_HOST_INFO *u = units; u && !unit; u = u->pNext) {
            if (u->handle.pLink && same_key(u->handle.pLink, node, key)) unit = u;
        }
        if (unit) break;
    }
    if (!unit) return false;
    char list[kListMax];
    if (!info_key(node, "kest_device_list", list, sizeof list) || !split_onto(&unit->pDeviceList, list))
        return false;
    KEST_EBOX_HANDLE *last = unit->handle.pLink;
    while (last->pLink) last = last->pLink;
    last->pLink = owner.release();
    return true;
}

KEST_EBOX_HOST_INFO *host_info_merge(KEST_EBOX_HOST_INFO *pHostList) {
    if (!pHostList) return nullptr;
    kest::ListPtr seq;
    char seqText[128];
    // Without the sequence file every unit index is 1. An allocation or parse failure returns
    // nullptr.
    if (KESTEBoxInfoKeyGet("eunitseq", kUnitSeqFile, seqText, sizeof seqText) == 1) {
        seq.reset(KLIBCSzListAlloc(512));
        if (!seq) {
            KEST_LOG_ERR("no mem space available.");
            return nullptr;
        }
        if (!split_onto(kest::inout(seq), seqText)) {
            KEST_LOG_ERR("failed to parse host sequence.");
            return nullptr;
        }
    }

    KEST_EBOX_HOST_INFO *units = nullptr;
    std::unique_ptr<KEST_EBOX_HOST_INFO, UnitsFree> owner;
    KEST_EBOX_HOST_INFO **tail = &units;
    std::vector<Side> sides;
    for (KEST_EBOX_HOST_INFO *host = pHostList; host; host = host->pNext) {
        char emid[KEST_EBOX_ID_MAX];
        if (!info_key(&host->handle, "EMID", emid, sizeof emid)) {
            KEST_LOG_ERR("Failed to get EMID of %s", host->szHostPath);
            continue;
        }
        if (std::strcmp(emid, "0") == 0) {
            KEST_EBOX_HOST_INFO *u = unit_of(host, seq.get());
            if (!u) {
                KEST_LOG_ERR("failed to merge host %u", static_cast<unsigned>(host->hostNum));
                continue;
            }
            *tail = u;
            tail = &u->pNext;
            // owner takes the chain at its first unit, so an exception from the vector or the
            // strings frees the units built so far.
            if (!owner) owner.reset(units);
            continue;
        }
        // Kept in EMID order; a host after the ones of equal EMID.
        Side side{host->szHostPath, host->hostNum, std::strtol(emid, nullptr, 10)};
        auto at = sides.begin();
        while (at != sides.end() && at->emid <= side.emid) ++at;
        sides.insert(at, std::move(side));
    }
    if (units) {
        // A side with no matching unit is dropped.
        for (const Side &side : sides) join(units, side);
    }
    return owner.release();
}

}  // namespace

extern "C" KEST_EBOX_HOST_INFO *KESTEBoxHostInfoMerge(KEST_EBOX_HOST_INFO *pHostList) noexcept {
    return KEST_GUARDED(nullptr, host_info_merge(pHostList));
}
