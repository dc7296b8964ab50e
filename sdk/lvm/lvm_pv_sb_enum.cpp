/*
 * Lists every PV from pvs as bar-separated name, VG, VG UUID and count lines, each parsed into its
 * own zeroed record. Lines that fail to parse or push are freed and skipped, so the count covers
 * only records kept. An empty report yields a NULL list and 0.
 */
#include <string>

#include "kestguard.hpp"
#include "kestmem.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int pv_sb_enum(LVM_PV_SB_LIST **ppList) {
    KEST_CHECK_PTR(ppList, -1);
    const Args args{kPvs, "--noheading", "-o", "pv_name,vg_name,vg_uuid,pv_count", "--separator", "|"};
    const std::optional<std::string> out = report(args);
    if (!out) {
        KEST_LOG_ERR("Failed to do '%s'", command_text(args).c_str());
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    LVM_PV_SB_LIST *list = nullptr;
    int count = 0;
    for (std::string_view line : lines_of(*out)) {
        auto *pv = static_cast<LVM_PV_SB *>(kest::core::mem_calloc(1, sizeof(LVM_PV_SB)));
        if (!pv) {
            KEST_LOG_ERR("Failed to calloc, errno=%m");
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            // The records built so far are freed, and *ppList is left as it was.
            KESTLvmPvSbListFree(list);
            return -1;
        }
        if (KESTLvmPvParseLine(std::string(line).c_str(), pv) != 0 || KESTLvmPvSbListPush(&list, pv) != 0) {
            kest::core::mem_free(pv);
            continue;
        }
        ++count;
    }
    *ppList = list;
    return count;
}

}  // namespace

extern "C" int KESTLvmPvSbEnum(LVM_PV_SB_LIST **ppList) noexcept { return KEST_GUARDED(-1, pv_sb_enum(ppList)); }
