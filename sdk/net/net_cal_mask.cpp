#include <bit>
#include <cstdint>

#include "net_internal.h"

extern "C" int KESTNetCalMask(const int octets[4]) noexcept {
    KEST_CHECK_PTR(octets, 0);
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        if (octets[i] < 0 || octets[i] > 255) {
            KEST_SET_ERROR(KLIB_ERR_BAD_IPV4);
            return 0;
        }
        word = word << 8 | static_cast<std::uint32_t>(octets[i]);
    }
    // The one-bits run from the top without a gap: the zero-bits below them
    // are all ones after inversion, so adding one clears them together.
    const std::uint32_t inv = ~word;
    if ((inv & (inv + 1)) != 0) {
        KEST_SET_ERROR(KLIB_ERR_BAD_IPV4);
        return 0;
    }
    return std::popcount(word);
}
