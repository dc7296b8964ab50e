#ifndef KESTCORE_UNICODE_H
#define KESTCORE_UNICODE_H

#include "defs.h"

KLIB_BEGIN_DECLS

/* One UTF-16 code unit; the same type as the Unicode library's own, so that
 * buffers pass between the two without casts. */
#ifdef __cplusplus
typedef char16_t KLIB_UCHAR;
#else
typedef uint16_t KLIB_UCHAR;
#endif

/* The Unicode library's collator (opaque here). */
struct UCollator;

/* Kept for callers of older releases: does nothing and returns 1. */
KLIB_API int KLIBCUnicodeInit(void) KLIB_NOEXCEPT;

/* Gives the process's collation locale name ("" is the root locale, a
 * static string) through *name when name is not NULL, supported or not. The
 * name is checked against the supported locales the first time, and again
 * whenever recheck is non-zero. Returns 1; -1 with 0x2000 when the name is
 * not supported. */
KLIB_API int KLIBCUnicodeGetLocale(int recheck, const char **name) KLIB_NOEXCEPT;

/* The process's collator, opened on first use and kept; never close it.
 * NULL with 0x0900 when it cannot be opened. */
KLIB_API struct UCollator *KLIBCUnicodeOpenCollator(void) KLIB_NOEXCEPT;

/* Upper-cases the NUL-terminated UTF-16 text src into *dst, a malloc'ed
 * buffer of capacity units; *dst is reallocated (to the units needed + 1)
 * when the result does not fit. *dst stays the caller's to free, success or
 * not, and may have moved either way. Returns the result's length in units;
 * -1 with 0x0D00, 0x0200 or 0x8000. */
KLIB_API int KLIBCUnicodeUTF16StrUpper(const KLIB_UCHAR *src, KLIB_UCHAR **dst, int capacity) KLIB_NOEXCEPT;

/* Upper-cases UTF-8 text. Returns the result's length in bytes without the
 * NUL; the result is copied to out only when that length is below size,
 * otherwise out is emptied (when size > 0) and the length still returned,
 * never a cut text: compare the length with size. Size 0 with a NULL out
 * measures. -1 with 0x0D00, 0x0200 or 0x8000 (invalid UTF-8). */
KLIB_API int KLIBCUnicodeUTF8StrUpper(const char *src, char *out, int size) KLIB_NOEXCEPT;

/* Compares two UTF-8 strings without regard to case, in collation order.
 * Returns -1, 0 or 1; -2 on error (0x0D00, 0x0200, 0x8000, or 0x0900 when
 * no collator can be opened). */
KLIB_API int KLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b) KLIB_NOEXCEPT;

/* The number of code points of a UTF-8 string; -1 with 0x0D00, 0x0200 or
 * 0x8000. */
KLIB_API int KLIBCUnicodeUTF8StrCountChar(const char *str) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
