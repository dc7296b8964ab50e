/*
 * Decodes base64 text into a caller's buffer, stopping at the first invalid character, full buffer
 * or misplaced padding; outSize carries the capacity in and the bytes written out, and the result
 * is 1 only when every input character was consumed.
 */
#include <array>
#include <cstdint>

#include "internal.h"

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

// Every byte outside the alphabet, '=' included, is invalid.
const std::array<std::uint8_t, 256> &decode_table() {
    // Built once from the encoder's own alphabet, so both directions use the same digits.
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        t.fill(kInvalid);
        for (int v = 0; v < 64; ++v)
            t[static_cast<unsigned char>(KESTEncodingBase64Digit(v))] = static_cast<std::uint8_t>(v);
        return t;
    }();
    return table;
}

}  // namespace

extern "C" int KESTEncodingBase64Decode(const char *input, int length, void *out, int *outSize) noexcept {
    if (!outSize) return 0;
    const int capacity = *outSize;
    *outSize = 0;
    if (!input || !out) return 0;

    const auto &table = decode_table();
    const auto *in = reinterpret_cast<const unsigned char *>(input);
    auto *dst = static_cast<unsigned char *>(out);
    int written = 0;
    int pos = 0;
    auto room = [&] { return written < capacity; };

    // Each pass takes one four-character group; e.g. "TWE=" gives T=19, W=22, E=4, so bytes 0x4D
    // ('M') and 0x61 ('a'), and pos becomes 4.
    while (length - pos >= 2) {
        const int left = length - pos;
        const std::uint8_t v0 = table[in[pos]];
        const std::uint8_t v1 = table[in[pos + 1]];
        if (v0 == kInvalid || v1 == kInvalid || !room()) break;
        dst[written++] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
        // A last group of two or three characters gives its first byte only.
        if (left < 4) break;

        if (in[pos + 2] == '=') {
            if (left != 4 || in[pos + 3] != '=') break;
        } else {
            const std::uint8_t v2 = table[in[pos + 2]];
            if (v2 == kInvalid || !room()) break;
            dst[written++] = static_cast<unsigned char>(((v1 & 0x0F) << 4) | (v2 >> 2));
            if (in[pos + 3] == '=') {
                if (left != 4) break;
            } else {
                const std::uint8_t v3 = table[in[pos + 3]];
                if (v3 == kInvalid || !room()) break;
                dst[written++] = static_cast<unsigned char>(((v2 & 0x03) << 6) | v3);
            }
        }
        pos += 4;
    }
    *outSize = written;
    // A lone trailing character, an unpadded short last group or any early break leaves pos short
    // of length, so 0 comes back with the bytes decoded so far.
    return pos == length ? 1 : 0;
}
