/*
 * Returns the next field at *cursor, cut in place, and advances *cursor past its delimiter; at the
 * end it returns null.
 */
#include <cstring>

#include "internal.h"

extern "C" char *KLIBCStrTokNext(char **cursor, const char *delims) noexcept {
    if (!cursor || !*cursor || !delims) return nullptr;

    // Example: ",,a,b" with "," gives "a" and leaves the cursor on "b".
    char *field = *cursor + std::strspn(*cursor, delims);
    if (!*field) {
        *cursor = field;
        return nullptr;
    }
    char *end = field + std::strcspn(field, delims);
    if (*end) {
        *end = '\0';
        *cursor = end + 1;
    } else {
        *cursor = end;
    }
    return field;
}
