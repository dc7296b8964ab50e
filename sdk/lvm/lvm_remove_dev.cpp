/*
 * Clears what a volume group leaves behind under the device mapper folder and at its own path.
 * Each mapper entry named after the group and a dash is removed with dmsetup and its file is
 * deleted, then the group's path is removed recursively. Faults are logged, every outcome returns
 * 0, and the exported wrapper discards even that.
 */
#include <dirent.h>

#include <string>
#include <string_view>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int remove_dev(const char *szVGPath) {
    // A null path, or one for which vg_path_number gives zero, is skipped with 0.
    if (!szVGPath || !vg_path_number(szVGPath)) return 0;
    LVM_PATH path;
    if (KESTLvmPathParse(szVGPath, &path) != 0) {
        KEST_LOG_ERR("Failed to parse '%s'", szVGPath);
        return 0;
    }
    // "vg1-" and never "vg10-": the dash ends the group's name.
    const std::string prefix = std::string(path.szVGName) + "-";
    kest::UniqueDir dir(::opendir(kMapperDir));
    if (!dir) {
        KEST_LOG_ERR("Failed to opendir %s, errno=%m", kMapperDir);
    } else {
        while (const struct dirent *e = ::readdir(dir.get())) {
            const std::string_view name(e->d_name);
            // An entry that lvm_name_ok refuses is left alone even when the prefix matches.
            if (!name.starts_with(prefix) || !lvm_name_ok(name)) continue;
            action({kDmsetup, "remove", std::string(name)});
            action({kRm, "-f", std::string(kMapperDir) + "/" + std::string(name)});
        }
    }
    // This runs even when the mapper folder could not be opened.
    if (!action({kRm, "-rf", path.szVGPath})) KEST_LOG_ERR("Failed to rm -rf '%s'", path.szVGPath);
    return 0;
}

}  // namespace

extern "C" void KESTLvmRemoveDev(const char *szVGPath) noexcept { (void)KEST_GUARDED(0, remove_dev(szVGPath)); }
