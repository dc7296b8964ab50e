/*
 * Runs every row of one or two migration tables for a given build and event, going on past failed
 * rows and reporting -1 if any row failed.
 */
#include "internal.h"

namespace {

// Stops at a null table or at the first row with no fn, so the closing sentinel row ends the walk;
// a failing row never stops the rows after it.
int walk(const UPDT_MIGRATION_ENTRY *table, unsigned int build, int event) {
    int rc = 0;
    for (const UPDT_MIGRATION_ENTRY *row = table; row && row->fn; ++row)
        if (UPDTMigrationEntryRun(row, build, event) != 0) rc = -1;
    return rc;
}

}  // namespace

extern "C" int UPDTMigrationTablesRun(const UPDT_MIGRATION_ENTRY *pFirst,
                                      const UPDT_MIGRATION_ENTRY *pSecond, unsigned int build,
                                      int event, int blBoth) noexcept {
    int rc = walk(pFirst, build, event);
    // The second table is walked only when blBoth is nonzero, and always after the first.
    if (blBoth && walk(pSecond, build, event) != 0) rc = -1;
    return rc;
}
