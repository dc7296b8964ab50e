/*
 * Builds the patch table from the FIS directory partition. It reads the raw entries into memory
 * and takes the span from the boot partition's base to the directory's end as the flash size. Each
 * row is then filled from the entry of the same name, and a row with an image in the patch
 * directory is marked for update and sized by that image. The call fails when a row has no entry
 * or the rows' rounded-up blocks exceed the flash.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash/flash_internal.h"
#include "kestguard.hpp"
#include "platform/mtd.h"

namespace {

using namespace kest::updt::flash;

const UPDT_FIS_ENTRY *find(const std::vector<UPDT_FIS_ENTRY> &dir, const char *name) {
    for (const UPDT_FIS_ENTRY &e : dir)
        if (std::strncmp(e.name, name, sizeof e.name) == 0) return &e;
    return nullptr;
}

int init(UPDT_FLASH_TABLE &t, const char *dir) {
    char dev[32];
    if (SzUPDTGetDeviceByName("FIS Directory", dev, sizeof dev) != 0) return -1;
    mtd_info_user info{};
    if (KESTMTDGetDeviceInfo(dev, &info, sizeof info) != 0 || info.erasesize == 0) return -1;
    kest::UniqueFd fd(::open(dev, O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    std::vector<UPDT_FIS_ENTRY> entries;
    for (UPDT_FIS_ENTRY e; ::read(fd.get(), &e, sizeof e) == static_cast<ssize_t>(sizeof e);) {
        // A first name byte of 0xFF ends the directory; a short read ends it as well.
        if (static_cast<unsigned char>(e.name[0]) == 0xFF) break;
        entries.push_back(e);
    }
    const UPDT_FIS_ENTRY *boot = find(entries, UPDT_FLASH_BOOT_PART);
    const UPDT_FIS_ENTRY *fis = find(entries, "FIS Directory");
    if (!boot || !fis) return -1;
    t.erasesize = info.erasesize;
    t.flashsize = fis->flash_base + fis->size - boot->flash_base;
    KEST_LOG_BARE(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", t.flashsize, t.erasesize);
    std::uint32_t needed = 0;
    for (int i = 0; i < t.count; ++i) {
        UPDT_PATCH_INFO &r = t.rows[i];
        const UPDT_FIS_ENTRY *e = find(entries, r.part);
        if (!e || UPDTFisEntryToPatchInfo(e, t.erasesize, &r) != 0) {
            KEST_LOG_FN_COLON(LOG_ERR, "GetIdxByName", "unknown partition name [%s]", r.part);
            return -1;
        }
        std::uint32_t len = 0;
        if (file_size(std::string(dir) + "/" + r.file, len)) {
            r.datalen = len;
            r.fneedupdate = 1;
            // Balance is the partition's blocks minus the image's: with erase size 0x10000, size
            // 0x30000 and a 0x41000-byte image it is 3 - 5 = -2.
            r.balance = static_cast<int>(blocks_of(r.size, t.erasesize)) - static_cast<int>(blocks_of(len, t.erasesize));
        }
        needed += blocks_of(r.datalen, t.erasesize);
        KEST_LOG_BARE(LOG_ERR, "PATCHINFO: part=%s file=%s start=0x%08X size=0x%08X datalen=0x%08X balance=%d",
                      r.part, r.file, r.start, r.size, r.datalen, r.balance);
    }
    const std::uint32_t total = blocks_of(t.flashsize, t.erasesize);
    if (needed > total) {
        KEST_LOG_FN_COLON(LOG_ERR, "UPDTInitPatchInfo", "the binary size exceeds flash size limit(total = %d)",
                          static_cast<int>(total));
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UPDTInitPatchInfo(UPDT_FLASH_TABLE *pTable, const char *szDir) noexcept {
    if (!pTable || !szDir || pTable->count < 0 || pTable->count > UPDT_FLASH_PARTS) return -1;
    return KEST_GUARDED(-1, init(*pTable, szDir));
}
