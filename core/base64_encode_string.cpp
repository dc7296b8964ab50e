#include "internal.h"

namespace kest::core {
extern char g_base64_shared[3072];
}

extern "C" const char *KESTEncodingBase64EncodeString(const char *string, int length) {
    using kest::core::g_base64_shared;
    // The last byte is never written, so the text is always terminated: a
    // full buffer would leave readers running past its end.
    if (!KESTEncodingBase64Encode(string, length, g_base64_shared, sizeof g_base64_shared - 1, 0, 1))
        return nullptr;
    g_base64_shared[sizeof g_base64_shared - 1] = '\0';
    return g_base64_shared;
}
