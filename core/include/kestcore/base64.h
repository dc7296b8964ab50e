#ifndef KESTCORE_BASE64_H
#define KESTCORE_BASE64_H

#include "defs.h"

KLIB_BEGIN_DECLS

/* Standard Base64: A-Z, a-z, 0-9, '+', '/', '=' filling a short last group,
 * no line breaks. These calls never touch the error state: their results
 * say all there is. */

/* Zero-fills out, then writes four characters for every three input bytes
 * while the next group's four characters fit in outSize. Stops at the end of
 * the input and, when stopAtNul is set, before a group whose first byte is
 * NUL. The text is NUL-terminated only when room is left after the last
 * group: 4 * ceil(length / 3) + 1 bytes hold a complete result. reserved is
 * not used. 1; 0 when input or out is NULL. */
KLIB_API int KESTEncodingBase64Encode(const void *input, int length, char *out, int outSize,
                                      int reserved, int stopAtNul) KLIB_NOEXCEPT;

/* Encode into one process-wide buffer, overwritten by the next call, and
 * return it (NULL for a NULL input); never free it. The text is always terminated; it is
 * complete for inputs of up to 2301 bytes. The first stops before a group
 * starting with NUL, the second does not. */
KLIB_API const char *KESTEncodingBase64EncodeString(const char *string, int length) KLIB_NOEXCEPT;
KLIB_API const char *KESTEncodingBase64EncodeBytes(const void *data, int length) KLIB_NOEXCEPT;

/* Decodes groups of four characters into out, whose capacity is *outSize on
 * entry. '=' is accepted only in the last group ("xx==" or "xxx="). Stops
 * without error at the first character outside the alphabet, at a '='
 * elsewhere, when fewer than two characters are left, at a last group of
 * two or three characters (after its first byte) and when out is full. On
 * return *outSize is the number of bytes written. 1 when the whole input was
 * consumed, else 0 (also for NULL arguments). */
KLIB_API int KESTEncodingBase64Decode(const char *input, int length, void *out, int *outSize) KLIB_NOEXCEPT;

/* The alphabet's character for value 0..63; '\0' for any other value. */
KLIB_API char KESTEncodingBase64Digit(int value) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
