#include "internal.h"

namespace kest::core {
int g_error_code = 0;
const char *g_error_file = nullptr;
int g_error_line = 0;
}  // namespace kest::core
