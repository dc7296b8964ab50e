/*
 * Restores an earlier patch table and its partition backups. The partition table is reformatted
 * only when some row's current size or offset differs from the old one. Each row that has a backup
 * file is then written back with dd.
 */
#include <string>

#include "flash/flash_internal.h"
#include "kestguard.hpp"
#include "kestshell.hpp"

namespace {

using namespace kest::updt::flash;

int roll_back(const UPDT_FLASH_TABLE &old, const char *dir) {
    uint32_t sizes[UPDT_FLASH_PARTS];
    uint32_t offsets[UPDT_FLASH_PARTS];
    if (UPDTMSysGetPartitionInfo(sizes, offsets) != UPDT_FLASH_PARTS) return -1;
    bool changed = false;
    uint32_t blocks[UPDT_FLASH_PARTS] = {};
    for (int i = 0; i < old.count; ++i) {
        changed = changed || sizes[i] != old.rows[i].size || offsets[i] != old.rows[i].start;
        blocks[i] = blocks_of(old.rows[i].size, old.erasesize);
    }
    // Partitions beyond the old count keep their current sizes.
    for (int i = old.count; i < UPDT_FLASH_PARTS; ++i) blocks[i] = blocks_of(sizes[i], old.erasesize);
    if (changed && UPDTMSysFormat(blocks, UPDT_FLASH_PARTS) != 0) return -1;
    int rc = 0;
    for (int i = 0; i < old.count; ++i) {
        std::uint32_t len = 0;
        const std::string backup = backup_of(dir, old.rows[i]);
        if (!file_size(backup, len)) continue;
        if (!shell("/bin/dd if=" + kest::shell_quote(backup) + " of=" + kest::shell_quote(device_of(i)) +
                   " bs=16384"))
            rc = -1;
    }
    return rc;
}

}  // namespace

extern "C" int UPDTMSysRollBack(const UPDT_FLASH_TABLE *pOld, const char *szDir) noexcept {
    if (!pOld || !szDir || pOld->count < 0 || pOld->count > UPDT_FLASH_PARTS) return -1;
    return KEST_GUARDED(-1, roll_back(*pOld, szDir));
}
