/*
 * Splits /dev/vg<N> or /dev/vg<N>/<LV> into number, VG name, VG path and LV name. The result is
 * built locally and stored only on success.
 */
#include <cstdio>
#include <string_view>

#include "kestguard.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int path_parse(const char *szPath, LVM_PATH *pPath) {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(pPath, -1);
    const std::string_view path(szPath);
    // The search starts after "/dev/vg", so the VG part ends at the next slash: "/dev/vg3/lv_data"
    // gives 3 and lv_data.
    const std::size_t slash = path.find('/', std::string_view("/dev/vg").size());
    const std::optional<int> n = vg_path_number(path.substr(0, slash));
    std::string_view lv;
    if (slash != std::string_view::npos) lv = path.substr(slash + 1);
    if (!n || (slash != std::string_view::npos && (!lvm_name_ok(lv) || lv.size() >= sizeof pPath->szLVName))) {
        KEST_LOG_ERR("Unsupported vg path: %s", szPath);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    LVM_PATH out{};
    out.vgNum = *n;
    // Names are rebuilt from the number, so leading zeros drop: "/dev/vg03" becomes vg3.
    std::snprintf(out.szVGName, sizeof out.szVGName, "vg%d", *n);
    std::snprintf(out.szVGPath, sizeof out.szVGPath, "/dev/vg%d", *n);
    copy_out(lv, out.szLVName, sizeof out.szLVName);
    *pPath = out;
    return 0;
}

}  // namespace

extern "C" int KESTLvmPathParse(const char *szPath, LVM_PATH *pPath) noexcept {
    return KEST_GUARDED(-1, path_parse(szPath, pPath));
}
