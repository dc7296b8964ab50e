/*
 * Balances a flash table in erase-size steps. Each row in deficit takes blocks one at a time from
 * other rows. Starts are then laid back to back, and rows that moved or were resized are marked
 * for update.
 */
#include "flash/flash_internal.h"

extern "C" int ErrUPDTAdjustPartitionSize(UPDT_FLASH_TABLE *pTable) noexcept {
    using kest::updt::flash::fixed_partition;
    if (!pTable || pTable->erasesize == 0) return -1;
    UPDT_FLASH_TABLE &t = *pTable;
    for (int i = 0; i < t.count; ++i) {
        while (t.rows[i].balance < 0) {
            // The donor is the non-fixed row with the largest positive balance, the first one on
            // ties. If there is none, the call fails and the moves made so far stay in the table.
            int donor = -1;
            for (int j = 0; j < t.count; ++j)
                if (j != i && !fixed_partition(t.rows[j]) && t.rows[j].balance > 0 &&
                    (donor < 0 || t.rows[j].balance > t.rows[donor].balance))
                    donor = j;
            if (donor < 0) {
                KEST_LOG_FN_COLON(LOG_ERR, __func__, "negative balance");
                return -1;
            }
            UPDT_PATCH_INFO &d = t.rows[donor];
            --d.balance;
            --d.resize;
            d.size -= t.erasesize;
            ++t.rows[i].balance;
            ++t.rows[i].resize;
            t.rows[i].size += t.erasesize;
        }
    }
    // Partitions follow one another: a resize moves every later one.
    for (int i = 1; i < t.count; ++i) {
        const uint32_t start = t.rows[i - 1].start + t.rows[i - 1].size;
        if (start != t.rows[i].start || t.rows[i].resize != 0) t.rows[i].fneedupdate = 1;
        t.rows[i].start = start;
    }
    // Row 0's start is never changed, so only a resize marks it.
    if (t.count > 0 && t.rows[0].resize != 0) t.rows[0].fneedupdate = 1;
    return 0;
}
