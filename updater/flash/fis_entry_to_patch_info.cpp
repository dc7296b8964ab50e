/*
 * Fills a patch row from a FIS directory entry with its base, partition size and stored length,
 * sets balance to the spare erase blocks between them, and clears both update flags.
 */
#include "flash/flash_internal.h"

extern "C" int UPDTFisEntryToPatchInfo(const UPDT_FIS_ENTRY *pEntry, uint32_t erasesize,
                                       UPDT_PATCH_INFO *pRow) noexcept {
    using kest::updt::flash::blocks_of;
    if (!pEntry || !pRow || erasesize == 0) return -1;
    pRow->start = pEntry->flash_base;
    pRow->size = pEntry->size;
    pRow->datalen = pEntry->data_length;
    pRow->balance = static_cast<int>(blocks_of(pEntry->size, erasesize)) -
                    static_cast<int>(blocks_of(pEntry->data_length, erasesize));
    pRow->resize = 0;
    pRow->fneedupdate = 0;
    return 0;
}
