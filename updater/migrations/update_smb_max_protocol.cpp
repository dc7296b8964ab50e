#include "migrations/migrate_internal.h"

extern "C" int UpdateSmbMaxProtocol(void) { return MigrateRemoveSmbMaxProtocol(); }
