#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fs_internal.h"
#include "kestguard.hpp"
#include "kestproc.hpp"
#include "kestshared.hpp"

using namespace kest::sdk::fs;

namespace {

constexpr int kGiveUpAfter = 5;  // checks in a row without a resize2fs
constexpr int kMostChecks = 10;  // in all: a resize2fs that never reports ends the poll too
constexpr unsigned kPollMs = 1000;

int expand_progress_get(const char *szDevPath, float *pPercent) {
    KEST_CHECK_PTR(szDevPath, -1);
    KEST_CHECK_PTR(pPercent, -1);
    char name[256];
    if (KESTFSDevPathToName(szDevPath, name, sizeof name) != 0) return -1;
    const std::string path = std::string("/tmp/resize2fs.progress.") + name;

    int misses = 0;
    bool ranOut = false;
    for (int check = 1;; ++check) {
        // Root's resize2fs, as the kernel names it: anyone may start a
        // process whose name or arguments say "resize2fs".
        const int listed = kest::root_process_running("resize2fs");
        // No listing: whether resize2fs runs cannot be told, and polling
        // will not tell it either.
        if (listed < 0) {
            KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
            break;
        }
        if (listed == 1) {
            misses = 0;
            kest::UniqueFile f(kest::shared_file_fopen(path.c_str()));
            char text[8] = {};
            if (f && std::fgets(text, sizeof text, f.get())) {
                const float percent = static_cast<float>(std::atof(text));
                if (percent >= 0) {
                    *pPercent = percent;
                    return 0;
                }
                KEST_LOG_ERR("percent is illegal after fget and atof, progress file %s, percent=%f, errno=%m",
                             path.c_str(), static_cast<double>(percent));
            }
        } else if (++misses >= kGiveUpAfter) {
            break;
        }
        if (check == kMostChecks) {
            ranOut = true;
            break;
        }
        kest::sleep_ms(kPollMs);
    }
    *pPercent = 0;
    if (misses >= kGiveUpAfter || ranOut) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    return -1;
}

}  // namespace

extern "C" int KESTFSExpandProgressGet(const char *szDevPath, float *pPercent) noexcept {
    return KEST_GUARDED(-1, expand_progress_get(szDevPath, pPercent));
}
