/*
 * Gives 1 only when the low four status bits equal 3.
 */
#include "share_internal.h"

extern "C" int KESTShareStatusIsLockedOnly(uint32_t attr) noexcept { return (attr & 0xF) == 0x3 ? 1 : 0; }
