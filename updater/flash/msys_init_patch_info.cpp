/*
 * Builds the patch table from the live partition table instead of the FIS directory. Each row
 * takes its partition's offset and size, and the flash size is the sum of all partitions rounded
 * up to erase blocks. Rows with an image in the patch directory are marked for update. The call
 * fails when the partition info or erase size is unavailable, or when the rows need more blocks
 * than the flash holds.
 */
#include <string>

#include "flash/flash_internal.h"
#include "kestguard.hpp"
#include "platform/mtd.h"

namespace {

using namespace kest::updt::flash;

int msys_init(UPDT_FLASH_TABLE &t, const char *dir) {
    uint32_t sizes[UPDT_FLASH_PARTS];
    uint32_t offsets[UPDT_FLASH_PARTS];
    if (UPDTMSysGetPartitionInfo(sizes, offsets) != UPDT_FLASH_PARTS) return -1;
    mtd_info_user info{};
    if (KESTMTDGetDeviceInfo("/dev/mtd0", &info, sizeof info) != 0 || info.erasesize == 0) return -1;
    t.erasesize = info.erasesize;
    // An out-of-range count is replaced by the full partition count rather than rejected.
    if (t.count < 0 || t.count > UPDT_FLASH_PARTS) t.count = UPDT_FLASH_PARTS;
    std::uint32_t total = 0;
    std::uint32_t needed = 0;
    for (int i = 0; i < UPDT_FLASH_PARTS; ++i) total += blocks_of(sizes[i], t.erasesize);
    t.flashsize = total * t.erasesize;
    KEST_LOG_BARE(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", static_cast<int>(total),
                  static_cast<int>(t.erasesize));
    for (int i = 0; i < t.count; ++i) {
        UPDT_PATCH_INFO &r = t.rows[i];
        r.start = offsets[i];
        r.size = sizes[i];
        r.resize = 0;
        std::uint32_t len = 0;
        // A partition without a new image keeps its data, all of it.
        r.fneedupdate = file_size(std::string(dir) + "/" + r.file, len) ? 1 : 0;
        r.datalen = r.fneedupdate ? len : r.size;
        // A row without an image therefore has balance 0; with erase size 0x10000, size 0x20000
        // and a 0x8000-byte image the balance is 2 - 1 = 1 spare block.
        r.balance = static_cast<int>(blocks_of(r.size, t.erasesize)) -
                    static_cast<int>(blocks_of(r.datalen, t.erasesize));
        needed += blocks_of(r.datalen, t.erasesize);
        KEST_LOG_BARE(LOG_ERR, "PATCHINFO: part=%s file=%s start=0x%08X size=0x%08X datalen=0x%08X balance=%d",
                      r.part, r.file, r.start, r.size, r.datalen, r.balance);
    }
    if (needed > total) {
        KEST_LOG_FN_COLON(LOG_ERR, "UPDTMSysInitPatchInfo", "the binary size exceeds flash size limit(total = %d)",
                          static_cast<int>(total));
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UPDTMSysInitPatchInfo(UPDT_FLASH_TABLE *pTable, const char *szDir) noexcept {
    if (!pTable || !szDir) return -1;
    return KEST_GUARDED(-1, msys_init(*pTable, szDir));
}
