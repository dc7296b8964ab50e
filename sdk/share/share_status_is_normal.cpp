/*
 * Gives 1 only when none of the low four status bits is set.
 */
#include "share_internal.h"

extern "C" int KESTShareStatusIsNormal(uint32_t attr) noexcept { return (attr & 0xF) == 0 ? 1 : 0; }
