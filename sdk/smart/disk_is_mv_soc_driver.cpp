// Whether a disk hangs on a host of the Marvell SoC driver.
#include <glob.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "smart_internal.h"
#include "kestguard.hpp"

namespace {

int is_mv_soc_driver(const char *szDisk) {
    if (szDisk == nullptr) return -1;
    const char *slash = std::strrchr(szDisk, '/');
    const char *name = slash ? slash + 1 : szDisk;
    const std::string pattern =
        std::string("/sys/block/") + name + "/device/../../scsi_host/host*/proc_name";

    glob_t g{};
    if (::glob(pattern.c_str(), 0, nullptr, &g) != 0) {
        KEST_LOG_ERR("Can't get sata chip name from pattern %s", pattern.c_str());
        ::globfree(&g);
        return -1;
    }
    int result = 0;
    static constexpr char kMarvell[] = "mvSata\n";
    for (size_t i = 0; i < g.gl_pathc && result == 0; ++i) {
        // A file that cannot be opened is logged and skipped, and the other hosts are still read.
        kest::UniqueFile f(std::fopen(g.gl_pathv[i], "r"));
        if (!f) {
            KEST_LOG_ERR("can't open %s", g.gl_pathv[i]);
            continue;
        }
        char line[16] = {};
        if (std::fgets(line, sizeof line, f.get()) == nullptr) continue;
        // Only as many bytes as were read are compared, newline included; "mvSata\n" matches.
        if (std::strncmp(line, kMarvell, std::strlen(line)) == 0) result = 1;
    }
    ::globfree(&g);
    return result;
}

}  // namespace

extern "C" KLIB_API int KESTDiskIsMvSocDriver(const char *szDisk) noexcept {
    return KEST_GUARDED(-1, is_mv_soc_driver(szDisk));
}
