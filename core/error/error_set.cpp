#include "internal.h"

extern "C" void KLIBCErrorSet(int code) noexcept { kest_error_state_set(code, nullptr, 0); }
