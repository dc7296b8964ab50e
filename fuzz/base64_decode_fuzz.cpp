// KESTEncodingBase64Decode on arbitrary text and out sizes: it must stay
// inside out, consume only whole groups when it reports success, give a
// prefix of the full result when out is smaller, and agree with the encoder.
// The encoder, given the same bytes, must round-trip through the decoder.
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.hpp"
#include "kestcore.h"

using kest::fuzz::check;

namespace {

bool same_bytes(const void *a, const void *b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// Decodes into a heap buffer of exactly capacity bytes (one for none, so that
// out is never null), so that ASan sees any byte written past it.
std::vector<std::uint8_t> decode(const char *text, int length, int capacity, int *rc) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(capacity > 0 ? capacity : 1));
    int size = capacity;
    *rc = KESTEncodingBase64Decode(text, length, out.data(), &size);
    check(size >= 0 && size <= capacity);
    out.resize(static_cast<std::size_t>(size));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1 || size > INT_MAX / 2) return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const int length = static_cast<int>(size - 1);

    // The full result never needs more than three bytes a group.
    const int room = (length / 4 + 1) * 3;
    int rc = 0;
    std::vector<std::uint8_t> full = decode(text, length, room, &rc);
    if (rc == 1) {
        check(length % 4 == 0);
        int pad = length > 0 && text[length - 1] == '=' ? (text[length - 2] == '=' ? 2 : 1) : 0;
        check(static_cast<int>(full.size()) == length / 4 * 3 - pad);
        // Encoding the bytes gives the text back, but for the unused low bits
        // of a short last group.
        std::vector<char> again(static_cast<std::size_t>(length) + 1);
        check(KESTEncodingBase64Encode(full.data(), static_cast<int>(full.size()), again.data(),
                                       static_cast<int>(again.size()), 0, 0) == 1);
        check(again[static_cast<std::size_t>(length)] == '\0');
        const int same = length - (pad ? pad + 1 : 0);
        check(same_bytes(again.data(), text, static_cast<std::size_t>(same)));
        check(same_bytes(again.data() + same + (pad ? 1 : 0), text + same + (pad ? 1 : 0),
                         static_cast<std::size_t>(length - same - (pad ? 1 : 0))));
    }

    // A smaller out gives a prefix, and success only when it still held all.
    const int capacity = data[0] % (room + 1);
    int small_rc = 0;
    std::vector<std::uint8_t> part = decode(text, length, capacity, &small_rc);
    check(part.size() <= full.size());
    check(same_bytes(part.data(), full.data(), part.size()));
    if (small_rc == 1) check(rc == 1 && part.size() == full.size());
    if (rc == 1 && static_cast<int>(full.size()) <= capacity) check(small_rc == 1);

    // Any bytes round-trip through the encoder.
    std::vector<char> encoded(4 * ((size + 2) / 3) + 1, '#');
    check(KESTEncodingBase64Encode(data, static_cast<int>(size), encoded.data(),
                                   static_cast<int>(encoded.size()), 0, 0) == 1);
    check(std::strlen(encoded.data()) == encoded.size() - 1);
    int back_rc = 0;
    std::vector<std::uint8_t> back =
        decode(encoded.data(), static_cast<int>(encoded.size() - 1), static_cast<int>(size), &back_rc);
    check(back_rc == 1 && back.size() == size && same_bytes(back.data(), data, size));
    return 0;
}
