/*
 * Fills each boot-file table row from the files at hand. A file in the working directory is marked
 * for update with its allocated size. A missing optional file keeps the size of the partition's
 * installed copy, or zero if there is none. A missing required file, or a stat error other than
 * ENOENT, returns -1, and earlier rows stay changed.
 */
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "internal.h"
#include "kestguard.hpp"

namespace {

// st_blocks is counted in 512-byte units on Linux. A 10-byte file on a 4 KiB-block filesystem has
// 8 blocks, giving 4096 bytes.
uint32_t allocated_bytes(const struct stat &st) { return static_cast<uint32_t>(st.st_blocks * 512); }

int boot_init_patch() {
    int count = 0;
    UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
    for (int i = 0; i < count; ++i) {
        UPDT_PATCH_INFO &row = rows[i];
        struct stat st;
        if (::stat(row.file, &st) == 0) {
            row.datalen = allocated_bytes(st);
            row.fneedupdate = 1;
            continue;
        }
        if (errno != ENOENT) {
            KEST_LOG_FN_COLON(LOG_ERR, "KESTBootInitPatch", "failed to stat file %s", row.file);
            return -1;
        }
        row.fneedupdate = 0;
        if (row.required) {
            KEST_LOG_ERR("Lake of %s for upgrade", row.file);
            return -1;
        }
        // Not replaced: the row keeps what the partition's file occupies.
        const std::string installed = std::string(KEST_BOOT_MOUNT_POINT) + "/" + row.file;
        if (::stat(installed.c_str(), &st) == 0) {
            row.datalen = allocated_bytes(st);
        } else if (errno == ENOENT) {
            row.datalen = 0;
        } else {
            KEST_LOG_ERR("Failed to stat file %s", installed.c_str());
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int KESTBootInitPatch(void) noexcept {
    return KEST_GUARDED(-1, boot_init_patch());
}
