/*
 * Deletes a logical volume from a /dev/vg<digits> pool under the LVM volume-group space lock, then
 * drops its pool-meta record. If the LVM removal fails, the device path and its device-mapper
 * entry are removed by hand with all output silenced. Success is judged by whether the volume is
 * still listed afterwards, not by the removal's return, and only a volume that is gone loses its
 * record.
 */
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "space_internal.h"

namespace {

// "/dev/vg<digits>".
bool pool_path_ok(std::string_view p) {
    // Size 7 is "/dev/vg" with no digits: "/dev/vg3" passes, while "/dev/vg" and "/dev/vgA" do
    // not.
    if (!p.starts_with("/dev/vg") || p.size() == 7) return false;
    for (char c : p.substr(7))
        if (c < '0' || c > '9') return false;
    return true;
}

// LVM's character set, and not a directory of its own.
bool lv_name_ok(std::string_view n) {
    // The name is joined into an rm -rf path below, so "." and ".." are refused, and a leading '-'
    // would be read as an option by the tools.
    if (n.empty() || n == "." || n == ".." || n.front() == '-') return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '+'))
            return false;
    return true;
}

// Whether the tools still list the logical volume in its group.
bool still_listed(const std::string &pool, const std::string &name) {
    LVM_VG_SB_LIST *list = nullptr;
    bool found = false;
    if (KESTLvmVgSbEnum(&list) > 0)
        for (LVM_VG_SB_LIST *v = list; v && !found; v = v->next)
            if (v->sb && pool == v->sb->szPath)
                for (LVM_LV_INFO *lv = v->sb->pLVs; lv && !found; lv = lv->next) found = name == lv->szName;
    KESTLvmVgSbListFree(list);
    return found;
}

int quiet(const std::vector<std::string> &argv) {
    kest::Options o;
    o.input = kest::Input::DevNull;
    o.output = kest::Output::DevNull;
    o.errors = kest::Errors::DevNull;
    return kest::run(kest::Argv{argv}, o).ok(kest::Policy::AnyNonZeroFails) ? 0 : -1;
}

int pool_lv_delete(const char *pool, const char *lv_path) {
    const std::string_view lv = lv_path;
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string becomes the
    // name; "/dev/vg1/iscsi_3" gives "iscsi_3".
    const std::string name(lv.substr(lv.rfind('/') + 1));
    if (!pool_path_ok(pool) || !lv_name_ok(name)) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const int sem = KESTSpaceLock(KEST_SPACE_LOCK_LVM_VG, 10);
    if (sem < 0) {
        KEST_LOG_ERR("lock 'storage manager failed, kesterr=" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    int rc = 0;
    if (KESTLvmLvRemove(pool, name.c_str()) != 0) {
        KEST_LOG_ERR("failed to remove lv '%s' of space: %s", name.c_str(), pool);
        quiet({"/bin/rm", "-rf", std::string(pool) + "/" + name});
        // pool + 5 skips "/dev/": pool "/dev/vg1" and name "iscsi_3" give
        // "/dev/mapper/vg1-iscsi_3".
        quiet({"/sbin/dmsetup", "remove", "/dev/mapper/" + std::string(pool + 5) + "-" + name});
    }
    if (still_listed(pool, name)) {
        // Its record stays with it: the volume is still there to describe.
        KEST_LOG_ERR("failed to remove lv '%s' of space: %s", name.c_str(), pool);
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        rc = -1;
    } else if (KESTSpacePoolMetaDelete(pool, name.c_str()) != 0) {
        KEST_LOG_ERR("failed to delete meta of lv '%s' of space: %s", name.c_str(), pool);
    }
    KESTSpaceUnlock(sem);
    return rc;
}

}  // namespace

extern "C" int KESTSpacePoolLvDelete(const char *szPoolPath, const char *szLVPath) noexcept {
    if (!szPoolPath || !szLVPath) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, pool_lv_delete(szPoolPath, szLVPath));
}
