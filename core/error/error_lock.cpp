#include "internal.h"

// The system is single-threaded: the error state needs no lock.
extern "C" void KLIBCErrorLock(void) noexcept {}
