#include "migrations/migrate_internal.h"

// The boot-time table's placeholder for a check that is no longer needed.
extern "C" int MigrateNoop(void) noexcept { return 0; }
