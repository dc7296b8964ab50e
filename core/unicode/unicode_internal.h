// Conversions shared by the Unicode helpers.
#pragma once

#include <unicode/utypes.h>

#include <cstdint>
#include <memory>

namespace kest::core {

using U16Buf = std::unique_ptr<UChar, void (*)(void *)>;

// UTF-8 to UTF-16 in a buffer of 2 x strlen + 1 units, room enough for the
// usual growth of upper-casing. The capacity and the converted length come
// back through cap and units (either may be null). Sets the error state and
// returns null on failure.
U16Buf utf8_to_utf16(const char *src, int32_t *cap, int32_t *units);

// The upper-cased UTF-16 form of a UTF-8 string, its length through len.
U16Buf utf8_to_upper_utf16(const char *src, int32_t *len);

}  // namespace kest::core
