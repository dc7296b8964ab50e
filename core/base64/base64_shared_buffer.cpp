// The one buffer that the string and byte encoders hand back.
#include "internal.h"

namespace kest::core {

namespace {
char g_base64_shared[3072];
}

const char *base64_encode_shared(const void *data, int length, int blString) {
    // The last byte is never written, so the text is always terminated: a
    // full buffer would leave readers running past its end.
    if (!KESTEncodingBase64Encode(data, length, g_base64_shared, sizeof g_base64_shared - 1, 0, blString))
        return nullptr;
    g_base64_shared[sizeof g_base64_shared - 1] = '\0';
    return g_base64_shared;
}

}  // namespace kest::core
