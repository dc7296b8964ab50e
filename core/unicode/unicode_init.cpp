#include "internal.h"

// Older callers initialised the Unicode module explicitly; everything is now
// opened on first use.
extern "C" int KLIBCUnicodeInit(void) noexcept { return 1; }
