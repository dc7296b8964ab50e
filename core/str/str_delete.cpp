/*
 * Removes the first occurrence of text by replacing it with nothing.
 */
#include "internal.h"

extern "C" int KLIBCStrDelete(char *str, const char *text, char *out, int size) noexcept {
    return KLIBCStrReplace(str, text, "", out, size);
}
