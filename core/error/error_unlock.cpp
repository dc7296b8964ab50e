/*
 * Does nothing, as KLIBCErrorLock takes no lock to release.
 */
#include "internal.h"

extern "C" void KLIBCErrorUnlock(void) noexcept {}
