#include "internal.h"

using namespace kest::core;

extern "C" void KLIBCErrorSet(int code) noexcept {
    g_error_code = code;
    g_error_file = nullptr;
    g_error_line = 0;
}
