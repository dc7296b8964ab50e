/*
 * Exposes MigrateRemoveSmbMaxProtocol under a C name and returns its result unchanged.
 */
#include "migrations/migrate_internal.h"

extern "C" int UpdateSmbMaxProtocol(void) noexcept { return MigrateRemoveSmbMaxProtocol(); }
