/*
 * Encodes raw bytes, zeros included, into the shared static base64 buffer.
 */
#include "internal.h"

extern "C" const char *KESTEncodingBase64EncodeBytes(const void *data, int length) noexcept {
    return kest::core::base64_encode_shared(data, length, 0);
}
