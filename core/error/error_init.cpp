#include "internal.h"

// The error state is plain process globals; there is nothing to set up.
extern "C" void KLIBCErrorInit(void) noexcept {}
