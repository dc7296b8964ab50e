/*
 * Keeps one process-wide record of the last error: its code and the file and line it came from.
 * Each set overwrites all three.
 */
#include "kesterror.hpp"

namespace {
int g_code = 0;
const char *g_file = nullptr;
int g_line = 0;
}  // namespace

extern "C" {
void kest_error_state_set(int code, const char *file, int line) noexcept {
    g_code = code;
    g_file = file;
    g_line = line;
}
int kest_error_state_code() noexcept { return g_code; }
const char *kest_error_state_file() noexcept { return g_file; }
int kest_error_state_line() noexcept { return g_line; }
}
