#ifndef KESTCORE_STR_H
#define KESTCORE_STR_H

#include <stdarg.h>

#include "defs.h"
#include "list.h"

KLIB_BEGIN_DECLS

/* Trimming and splitting. */

/* Removes tabs, line feeds, carriage returns and spaces from both ends, then
 * one pair of enclosing double quotes. The result goes to out, or in place
 * when out is NULL or str; out must not otherwise overlap str and must hold
 * the result. Returns the result's length; -1 with 0x0D00. */
KLIB_API int KLIBCStrTrimSpace(char *str, char *out) KLIB_NOEXCEPT;

/* Returns the next non-empty field of *cursor, cut at any of delims (the
 * delimiter is overwritten with a NUL and *cursor moved past it), or NULL
 * when none is left. */
KLIB_API char *KLIBCStrTokNext(char **cursor, const char *delims) KLIB_NOEXCEPT;

/* Pushes every non-empty field of str (cut at any of delims) onto *list.
 * Returns the number of fields; -1 with 0x0D00 or 0x0200 (the fields pushed
 * before stay on the list). */
KLIB_API int KLIBCStrTok(const char *str, const char *delims, KLIB_SZ_LIST **list) KLIB_NOEXCEPT;

/* Pushes every field of str, empty ones included (n delimiters give n + 1
 * fields), onto *list. Returns the number of fields; -1 with 0x0D00 or
 * 0x0200 (the fields pushed before stay on the list). */
KLIB_API int KLIBCStrSep(const char *str, const char *delims, KLIB_SZ_LIST **list) KLIB_NOEXCEPT;

/* Splits key=value at the first '=' and pushes the trimmed key, then the
 * trimmed rest. Returns 0; -1 with 0x0D00 (no '=', empty key) or 0x0200,
 * the list then as it was. */
KLIB_API int KLIBCStrSepPair(const char *line, KLIB_SZ_LIST **list) KLIB_NOEXCEPT;

/* Formatting. */

/* A newly allocated formatted string, to be freed with KLIBCStrFree. NULL
 * with 0x0D00, 0x0200 or 0x3100. */
KLIB_API char *KLIBCStrGet(const char *format, ...) KLIB_NOEXCEPT __attribute__((format(printf, 1, 2)));

/* Formats into a growable malloc'ed buffer (allocated with 256 bytes when
 * NULL, grown to exactly the text's length + 1 when needed). Stores the
 * final size through size and the text's length through length when given
 * and returns the (possibly moved) buffer, the caller's to free. NULL on
 * failure: with 0x0200 or 0x3100 the buffer has been freed; with 0x0D00 (a
 * NULL format, a buffer without size or with a negative one) it is left to
 * the caller. */
KLIB_API char *KLIBCStrSet(char *buffer, int *size, int *length, const char *format, ...)
    KLIB_NOEXCEPT __attribute__((format(printf, 4, 5)));

/* One formatting pass into *buffer of *size bytes. Returns 0 when the text
 * fitted (its length stored through length when given), 1 when the buffer
 * was grown to the text's length + 1 and the caller must format again with
 * a fresh va_list; -1 with 0x0200 or 0x3100, *buffer then freed and set to
 * NULL, or with 0x0D00 for a bad argument, *buffer left alone. */
KLIB_API int KLIBCStrVFormat(char **buffer, int *size, int *length, const char *format, va_list args)
    KLIB_NOEXCEPT __attribute__((format(printf, 4, 0)));

/* Appends str to a growing malloc'ed buffer, the caller's to free. A new
 * zeroed one is allocated when *buffer is NULL or *size <= 0 (a block
 * without a size is replaced, not freed). A NULL or empty str changes
 * nothing. Returns 0; -1 with 0x0D00 or 0x0200, *buffer and *size then as
 * they were. */
KLIB_API int KLIBCStrCat(char **buffer, int *size, const char *str) KLIB_NOEXCEPT;

/* Frees a string from KLIBCStrGet or KLIBCStrSet (NULL allowed). */
KLIB_API void KLIBCStrFree(char *str) KLIB_NOEXCEPT;

/* Replacing and converting. */

/* Replaces the first occurrence of old by replacement, into out or in place
 * (size is then the capacity of str's buffer). Returns 1 when replaced, 0
 * when old does not occur; -1 with 0x0100 when the result would not fit,
 * 0x0D00 for a NULL argument. */
KLIB_API int KLIBCStrReplace(char *str, const char *old, const char *replacement, char *out, int size) KLIB_NOEXCEPT;
/* KLIBCStrReplace with an empty replacement. */
KLIB_API int KLIBCStrDelete(char *str, const char *text, char *out, int size) KLIB_NOEXCEPT;

/* Lower-cases byte by byte (C library table) into out, which must hold
 * strlen + 1 bytes, or in place when out is NULL. Returns the result; NULL
 * with 0x0D00 or 0x0100. reserved is ignored. */
KLIB_API char *KLIBCStrCaseLower(char *str, int reserved, char *out, int size) KLIB_NOEXCEPT;

/* Undoes the colon escaping of stored lists (";," -> ':', ";;" -> ';'; any
 * other character after ';' ends the text there). Returns the decoded
 * length; -1 with 0x0D00 (NULL, or dst == src) or 0x0100 (size below
 * strlen(src), or no room for the decoded text and its NUL; dst untouched). */
KLIB_API int KLIBCStrDecodeColon(const char *src, char *dst, int size) KLIB_NOEXCEPT;

/* Writes every character of str preceded by a backslash. Returns 0 when it
 * all fitted (2 * strlen + 1 bytes); otherwise writes the escaped characters
 * that fit (whole pairs) with a NUL, when size > 0, and returns -1 with
 * 0x0100; -1 with 0x0D00 for a NULL argument. */
KLIB_API int KLIBCStrBackslashEscape(const char *str, char *buf, int size) KLIB_NOEXCEPT;

/* Memory. */

/* Makes *ppData (malloc'ed, *pcbAlloc bytes) hold at least cbNeed bytes:
 * allocates it zeroed when NULL, reallocates it when smaller, and updates
 * *pcbAlloc. Returns 0; -1 with 0x0D00 or 0x0200 (after a failed
 * reallocation the old block is freed and *ppData set to NULL, *pcbAlloc 0). */
KLIB_API int KLIBCCheckAndRealloc(void **ppData, size_t *pcbAlloc, size_t cbNeed) KLIB_NOEXCEPT;

/* realloc (malloc for NULL); on failure, or for size 0, frees ptr and
 * returns NULL. */
KLIB_API void *KLIBCReallocOrFree(void *ptr, size_t size) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
