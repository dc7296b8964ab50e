/*
 * Encodes bytes into zeroed base64 text, four characters per three input bytes, padding a short
 * last group with '='; it stops early when fewer than four characters of room remain or, with
 * stopAtNul, at a zero byte that starts a group.
 */
#include <cstring>

#include "internal.h"

extern "C" int KESTEncodingBase64Encode(const void *input, int length, char *out, int outSize,
                                        int /*reserved*/, int stopAtNul) noexcept {
    if (!input || !out) return 0;
    if (outSize > 0) std::memset(out, 0, static_cast<std::size_t>(outSize));

    const auto *in = static_cast<const unsigned char *>(input);
    int pos = 0;
    for (long long i = 0; i < length; i += 3) {
        if (stopAtNul && in[i] == 0) break;
        if (outSize - pos < 4) break;
        const long long left = length - i;
        const unsigned b0 = in[i];
        const unsigned b1 = left > 1 ? in[i + 1] : 0;
        const unsigned b2 = left > 2 ? in[i + 2] : 0;
        out[pos] = KESTEncodingBase64Digit(static_cast<int>(b0 >> 2));
        out[pos + 1] = KESTEncodingBase64Digit(static_cast<int>(((b0 & 0x03) << 4) | (b1 >> 4)));
        out[pos + 2] = left > 1 ? KESTEncodingBase64Digit(static_cast<int>(((b1 & 0x0F) << 2) | (b2 >> 6))) : '=';
        out[pos + 3] = left > 2 ? KESTEncodingBase64Digit(static_cast<int>(b2 & 0x3F)) : '=';
        pos += 4;
    }
    // Returns 1 even when the output was cut short; only null pointers give 0.
    return 1;
}
