// The raw value of one attribute laid out by a named format.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kestdiag.hpp"
#include "smart_internal.h"

// Builds a value by shifting in one byte per layout character, then prints it and returns it, cut
// by attribute id. Example: raw bytes 0x10,0x20,0,0,0,0 with layout "543210" give 0x2010 = 8208,
// which ids 3, 5 and 196 also keep whole in their low 16 bits.
extern "C" KLIB_API long long SmartAttribRawValueFormat(char *szText, int cbText,
                                                        const KEST_SMART_ATTRIBUTE *pAttr,
                                                        const char *szFormat) noexcept {
    if (szText == nullptr || cbText <= 0 || pAttr == nullptr || szFormat == nullptr) {
        KEST_LOG_ERR("Invalid input !");
        return -1;
    }
    // Each template character names the byte shifted in next, most
    // significant first.
    const char *layout = "543210";
    if (std::strcmp(szFormat, "raw64") == 0 || std::strcmp(szFormat, "hex64") == 0) {
        // These two formats append worst and value as the two lowest bytes, making 8 in all.
        layout = "543210wv";
    } else if (std::strcmp(szFormat, "msec24hour32") == 0) {
        // The reserved byte goes above the six raw bytes, making 7 in all.
        layout = "r543210";
    }
    uint64_t value = 0;
    for (const char *c = layout; *c; ++c) {
        uint8_t byte = 0;
        if (*c >= '0' && *c <= '5') byte = pAttr->raw[*c - '0'];
        else if (*c == 'r') byte = pAttr->reserved;
        else if (*c == 'v') byte = pAttr->value;
        else if (*c == 'w') byte = pAttr->worst;
        value = (value << 8) | byte;
    }
    const size_t cb = static_cast<size_t>(cbText);
    switch (pAttr->id) {
    case 3:
    case 5:
    case 196: {
        const int low = static_cast<int>(value & 0xFFFF);
        std::snprintf(szText, cb, "%d", low);
        return low;
    }
    // Only the low 32 bits of the assembled value are kept, whatever the layout.
    case 9: {
        const long long low = static_cast<long long>(value & 0xFFFFFFFFu);
        std::snprintf(szText, cb, "%lld", low);
        return low;
    }
    // The temperatures ignore the layout and return the first raw byte alone.
    case 190:
    case 194:
        std::snprintf(szText, cb, "%d", pAttr->raw[0]);
        return pAttr->raw[0];
    default:
        std::snprintf(szText, cb, "%lld", static_cast<long long>(value));
        return static_cast<long long>(value);
    }
}
