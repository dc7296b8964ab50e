/*
 * Copies one partition's device with dd into a file in the backup directory under the given
 * folder, creating that directory first. Returns 0 on success, or -1 on bad arguments or a failed
 * command.
 */
#include <string>

#include "flash/flash_internal.h"
#include "kestguard.hpp"
#include "kestshell.hpp"

namespace {

using namespace kest::updt::flash;

int backup(const UPDT_FLASH_TABLE &t, int row, const char *dir, bool fresh) {
    const std::string bdir = kest::shell_quote(backup_dir(dir));
    // When fresh is set, any earlier backup directory is removed and recreated. Otherwise its
    // existing files stay.
    if (fresh ? !shell("/bin/rm -rf " + bdir + "; /bin/mkdir -p " + bdir) : !shell("/bin/mkdir -p " + bdir))
        return -1;
    const std::string line = "/bin/dd if=" + kest::shell_quote(device_of(row)) +
                             " of=" + kest::shell_quote(backup_of(dir, t.rows[row])) + " bs=16384";
    return shell(line) ? 0 : -1;
}

}  // namespace

extern "C" int UPDTBackupOldPartition(const UPDT_FLASH_TABLE *pTable, int iRow, const char *szDir,
                                      int blFresh) noexcept {
    if (!pTable || !szDir || iRow < 0 || iRow >= pTable->count) return -1;
    return KEST_GUARDED(-1, backup(*pTable, iRow, szDir, blFresh != 0));
}
