#include "internal.h"

using namespace kest::core;

extern "C" void KLIBCErrorSetFileLine(int code, const char *file, int line) noexcept {
    g_error_code = code;
    g_error_file = file;
    g_error_line = line;
}
