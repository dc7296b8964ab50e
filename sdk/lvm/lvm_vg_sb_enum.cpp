/*
 * Builds a list of the host's volume groups from the vgs report. Each line that parses becomes one
 * record, filled with its PV names from a second vgs run and its LVs from a third. Records are
 * prepended, so the list holds them in reverse report order. A line that does not parse is
 * skipped. A VG without PV names, or any allocation failure, frees everything built so far and
 * returns -1. On success the count is returned, and the list is handed over only when it is
 * non-empty.
 */
#include <string>

#include "kestguard.hpp"
#include "kestmem.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

// The LVs of one VG; any unreadable line leaves the VG without LVs.
void read_lvs(LVM_VG_SB *sb) {
    const Args args{kVgs, "--noheading", sb->szPath, "-o", "lv_name,lv_uuid,lv_size", "--units", "b", "--nosuffix",
                    "--separator", "|"};
    const std::optional<std::string> out = report(args);
    // A failed report leaves the VG with no LVs and no error.
    if (!out) return;
    for (std::string_view line : lines_of(*out)) {
        LVM_LV_INFO *lv = KESTLvmLvInfoAlloc();
        if (!lv) {
            KEST_LOG_ERR("Failed to alloc lv info for '%s'", std::string(line).c_str());
        } else if (!lv_report_line(line, lv)) {
            KEST_LOG_ERR("Failed to get lv_name lv_uuid from '%s'", std::string(line).c_str());
            kest::core::mem_free(lv);
            lv = nullptr;
        }
        // Frees the LVs already pushed, so a half-read VG carries none.
        if (!lv) {
            KESTLvmLvListFree(sb->pLVs);
            sb->pLVs = nullptr;
            return;
        }
        // Each LV's path is the VG path, a slash and the LV name, cut by snprintf to fit szPath.
        std::snprintf(lv->szPath, sizeof lv->szPath, "%s/%s", sb->szPath, lv->szName);
        KESTLvmLvListPush(&sb->pLVs, lv);
    }
}

int vg_sb_enum(LVM_VG_SB_LIST **ppList) {
    if (!ppList) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Without RAID support there is nothing to enumerate: 0 is returned and *ppList is not
    // touched.
    if (KESTLvmSupportCheck() == 0) return 0;
    const Args vg_args{kVgs, "--noheading", "-o", "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size", "--separator", "|",
                       "--unit", "b"};
    const std::optional<std::string> out = report(vg_args);
    if (!out) {
        KEST_LOG_ERR("Failed to do '%s'", command_text(vg_args).c_str());
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    LVM_VG_SB_LIST *list = nullptr;
    int count = 0;
    for (std::string_view line : lines_of(*out)) {
        LVM_VG_SB *sb = KESTLvmVgSbAlloc();
        if (!sb) {
            KEST_LOG_ERR("Failed to calloc for '%s', errno=%m", std::string(line).c_str());
            KESTLvmVgSbListFree(list);
            return -1;
        }
        // A line that does not parse drops only that VG, and enumeration goes on.
        if (!vg_report_line(line, sb)) {
            KEST_LOG_ERR("Failed to get lv_name lv_uuid from '%s'", std::string(line).c_str());
            KESTLvmVgSbFree(sb);
            continue;
        }
        const Args pv_args{kVgs, "--noheading", "-o", "pv_name", sb->szPath};
        const std::optional<std::string> pvs = report(pv_args);
        if (pvs) {
            for (std::string_view pv : lines_of(*pvs)) {
                // The tool indents its column by two and pads it with blanks.
                if (pv.size() <= 2) continue;
                pv.remove_prefix(2);
                // Example: "  /dev/sda1   " loses its first two characters and its trailing
                // blanks, giving "/dev/sda1".
                pv = pv.substr(0, pv.find_last_not_of(' ') + 1);
                // A line of only blanks comes out empty, since npos plus one is zero.
                if (pv.empty()) continue;
                // A failed push drops this record and the whole list.
                if (KLIBCSzListPush(&sb->pPVList, std::string(pv).c_str()) < 0) {
                    KESTLvmVgSbFree(sb);
                    KESTLvmVgSbListFree(list);
                    return -1;
                }
            }
        }
        // A VG with no PV names, whether its report failed or listed none, fails the whole
        // enumeration and not just this VG.
        if (sb->pPVList->nItem == 0) {
            KEST_LOG_ERR("Failed to get pv by doing '%s'", command_text(pv_args).c_str());
            KESTLvmVgSbFree(sb);
            KESTLvmVgSbListFree(list);
            KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
            return -1;
        }
        read_lvs(sb);
        // The node goes at the head, which is why the list ends up reversed.
        auto *node = static_cast<LVM_VG_SB_LIST *>(kest::core::mem_calloc(1, sizeof(LVM_VG_SB_LIST)));
        if (!node) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            KESTLvmVgSbFree(sb);
            KESTLvmVgSbListFree(list);
            return -1;
        }
        node->sb = sb;
        node->next = list;
        list = node;
        ++count;
    }
    // With no VGs, *ppList keeps its old value. Otherwise the caller owns the list and frees it
    // with KESTLvmVgSbListFree.
    if (count > 0) *ppList = list;
    return count;
}

}  // namespace

extern "C" int KESTLvmVgSbEnum(LVM_VG_SB_LIST **ppList) noexcept { return KEST_GUARDED(-1, vg_sb_enum(ppList)); }
