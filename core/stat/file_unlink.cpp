#include <unistd.h>

#include <cstdio>

#include "internal.h"

extern "C" int KLIBCFileUnlink(const char *szPath) { return ::unlink(szPath); }
