/*
 * Parses one "  pv|vg|vg_uuid|pv_count" line of the PV report into the caller's record, one
 * bar-separated field at a time. Only the first line of szLine counts, and the two-character
 * indent is dropped. Every text field is cut to fit, and fields the line lacks leave the record as
 * it was.
 */
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestguard.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int pv_parse_line(const char *szLine, LVM_PV_SB *pPV) {
    KEST_CHECK_PTR(szLine, -1);
    KEST_CHECK_PTR(pPV, -1);
    std::string_view line(szLine);
    line = line.substr(0, line.find('\n'));
    if (line.size() < 2) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    line.remove_prefix(2);  // the tool's indent
    for (int field = 1; field <= 4; ++field) {
        const std::size_t bar = line.find('|');
        const std::string_view f = line.substr(0, bar);
        switch (field) {
        case 1: copy_out(f.substr(0, sizeof pPV->szPVName - 1), pPV->szPVName, sizeof pPV->szPVName); break;
        case 2:
            // Only a VG name beginning "vg" gives a path; any other leaves szVGPath as it was.
            if (f.starts_with("vg"))
                copy_out(("/dev/" + std::string(f)).substr(0, sizeof pPV->szVGPath - 1), pPV->szVGPath,
                         sizeof pPV->szVGPath);
            break;
        case 3: copy_out(f.substr(0, sizeof pPV->szVGUUID - 1), pPV->szVGUUID, sizeof pPV->szVGUUID); break;
        // At most 16 characters are parsed and strtol stops at the first non-digit, so "2 " gives
        // 2.
        default: pPV->pvCount = static_cast<int>(std::strtol(std::string(f.substr(0, 16)).c_str(), nullptr, 10));
        }
        if (bar == std::string_view::npos) break;
        line.remove_prefix(bar + 1);
    }
    return 0;
}

}  // namespace

extern "C" int KESTLvmPvParseLine(const char *szLine, LVM_PV_SB *pPV) noexcept {
    return KEST_GUARDED(-1, pv_parse_line(szLine, pPV));
}
