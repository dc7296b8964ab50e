#include <cstdlib>

#include "internal.h"

extern "C" void FSInfoFree(FS_INFO *pInfo) { std::free(pInfo); }
