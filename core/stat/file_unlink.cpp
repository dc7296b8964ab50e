/*
 * Calls unlink directly, returning its result with errno as it set it.
 */
#include <unistd.h>

#include <cstdio>

#include "internal.h"

extern "C" int KLIBCFileUnlink(const char *szPath) noexcept { return ::unlink(szPath); }
