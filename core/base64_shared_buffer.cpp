// The one buffer that the string and byte encoders hand back.
#include "internal.h"

namespace kest::core {
char g_base64_shared[3072];
}
