/*
 * Records an error code together with the source file and line that raised it.
 */
#include "internal.h"

extern "C" void KLIBCErrorSetFileLine(int code, const char *file, int line) noexcept {
    kest_error_state_set(code, file, line);
}
