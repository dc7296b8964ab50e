/*
 * Finds the logical volume that sits on one physical volume and returns its /dev/<vg>/<lv> path.
 * The PV path is checked first. pvs then reports every segment as colon-separated pv, vg, lv and
 * origin fields. The first line of exactly that PV that names an LV gives the answer.
 */
#include <string>

#include "kestguard.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int get_lv_path(const char *szPV, char *szOut, int cbOut) {
    KEST_CHECK_PTR(szPV, -1);
    KEST_CHECK_PTR(szOut, -1);
    KEST_CHECK_ARG(cbOut > 0, -1);
    if (!device_path_ok(szPV)) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const Args args{kPvs, "-o", "pv_name,vg_name,lv_name,origin", "--noheading", "--separator", ":"};
    const std::optional<std::string> out = report(args);
    if (!out) {
        KEST_LOG_ERR("Failed to do '%s'", command_text(args).c_str());
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    // Only the lines of exactly this PV: /dev/md2 is not /dev/md20.
    for (std::string_view line : lines_of(*out)) {
        const LvOfPv found = lv_of_pv_line(line, szPV);
        // Lines of other PVs and free segments are skipped; a line of this PV that is cut short
        // fails the whole call.
        if (found.kind == LvLine::Other || found.kind == LvLine::NoLv) continue;
        if (found.kind == LvLine::Short) {
            KEST_LOG_ERR("szBuf=%s", std::string(line).c_str());
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            return -1;
        }
        // Both names go into a device path, so each must be an LVM name.
        if (!lvm_name_ok(found.vg) || !lvm_name_ok(found.lv)) {
            KEST_LOG_ERR("plv=%s", std::string(line).c_str());
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            return -1;
        }
        const std::string path = "/dev/" + found.vg + "/" + found.lv;
        if (!copy_out(path, szOut, static_cast<std::size_t>(cbOut))) {
            KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
            return -1;
        }
        return 0;
    }
    // No line of this PV named an LV; an empty report ends here too.
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}

}  // namespace

extern "C" int KESTLvmGetLvPath(const char *szPV, char *szOut, int cbOut) noexcept {
    return KEST_GUARDED(-1, get_lv_path(szPV, szOut, cbOut));
}
