#include "internal.h"

// Encodes text into the shared buffer, stopping where a group begins with NUL.
extern "C" const char *KESTEncodingBase64EncodeString(const char *string, int length) noexcept {
    return kest::core::base64_encode_shared(string, length, 1);
}
