/*
 * Maps a 6-bit value to its standard base64 character; values outside 0-63 give NUL.
 */
#include "internal.h"

extern "C" char KESTEncodingBase64Digit(int value) noexcept {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (value < 0 || value > 63) return '\0';
    return kAlphabet[value];
}
