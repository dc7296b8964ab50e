#include <unistd.h>

#include <cstdio>

#include "internal.h"

extern "C" int KLIBCFileRemove(const char *szPath) noexcept { return ::remove(szPath); }
