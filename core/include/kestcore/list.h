#ifndef KESTCORE_LIST_H
#define KESTCORE_LIST_H

#include "defs.h"

KLIB_BEGIN_DECLS

/* sortMode values. */
#define KLIB_SZ_LIST_UNSORTED 0x00
#define KLIB_SZ_LIST_SORT_BYTE 0x01    /* strcmp order */
#define KLIB_SZ_LIST_SORT_COLLATE 0x10 /* case-insensitive collation order */

/* KLIBCSzListOr flag: build the union in a new list, inputs untouched. */
#define KLIB_SZ_LIST_OR_NEW 0x1000

/* An ordered list of strings in one allocated block of cbSize bytes: the item
 * pointers grow upward from this header, the strings are copied downward
 * from the block's end. A hole is an item pointing at pEmpty, the block's
 * last byte, which is always a NUL.
 *
 * Operations that may grow the list take the address of the caller's pointer
 * and update it when the block moves (it doubles); item strings stay valid
 * until then. */
typedef struct {
    int32_t cbSize;   /* size of the whole block */
    int32_t nItem;    /* number of items */
    int32_t cbFree;   /* bytes between the end of the items and the lowest string */
    int32_t sortMode; /* KLIB_SZ_LIST_UNSORTED, _SORT_BYTE or _SORT_COLLATE */
    char *pStrLow;    /* lowest byte used by strings (the block's end when none) */
    char *pEmpty;     /* the block's last byte: the empty string of holes */
    /* A flexible array member: C99, and an extension C++ compilers accept. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
    char *items[];    /* nItem item pointers */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
} KLIB_SZ_LIST;

/* A new empty, unsorted list of max(bytes, 512) bytes, or NULL (0x0200).
 * The caller frees it with KLIBCSzListFree. */
KLIB_API KLIB_SZ_LIST *KLIBCSzListAlloc(int bytes) KLIB_NOEXCEPT;
KLIB_API void KLIBCSzListFree(KLIB_SZ_LIST *list) KLIB_NOEXCEPT;

/* Copies str in at pos (its sorted place for a sorted list; holes fill the
 * gap when pos is beyond the end); returns the position used, or -1 with
 * 0x0D00 (a null argument, a negative pos), 0x0200 (*pList unchanged) or
 * the code of a collated compare that failed. Push inserts at the end and
 * Unshift at 0, alike. */
KLIB_API int KLIBCSzListInsert(KLIB_SZ_LIST **pList, int pos, const char *str) KLIB_NOEXCEPT;
KLIB_API int KLIBCSzListPush(KLIB_SZ_LIST **pList, const char *str) KLIB_NOEXCEPT;
KLIB_API int KLIBCSzListUnshift(KLIB_SZ_LIST **pList, const char *str) KLIB_NOEXCEPT;

/* The item's string, or NULL (0x0D00) when index is out of range. */
KLIB_API const char *KLIBCSzListGet(const KLIB_SZ_LIST *list, int index) KLIB_NOEXCEPT;
/* Index of an item byte-equal to str (holes skipped), or -1 (0x2000).
 * Refuses a list in collation order (0x0D00). */
KLIB_API int KLIBCSzListFind(const KLIB_SZ_LIST *list, const char *str) KLIB_NOEXCEPT;
/* Index of an item equal to str in case-insensitive collation, or -1.
 * Refuses a byte-sorted list. */
KLIB_API int KLIBCSzListCaseFind(const KLIB_SZ_LIST *list, const char *str) KLIB_NOEXCEPT;

/* Remove an item and return its string (valid until the block is expanded
 * or freed), or NULL (0x0D00) for a null list, an index out of range or
 * (Pop, Shift) an empty list. */
KLIB_API const char *KLIBCSzListRemove(KLIB_SZ_LIST *list, int index) KLIB_NOEXCEPT;
KLIB_API const char *KLIBCSzListPop(KLIB_SZ_LIST *list) KLIB_NOEXCEPT;
KLIB_API const char *KLIBCSzListShift(KLIB_SZ_LIST *list) KLIB_NOEXCEPT;

/* Empties the list, keeping its size and sort mode. 0, or -1. */
KLIB_API int KLIBCSzListReset(KLIB_SZ_LIST *list) KLIB_NOEXCEPT;
/* Sorts an unsorted list by mode (holes dropped) and sets sortMode to mode.
 * A list that already has a sort mode is not sorted again: it only takes
 * the new mode, its items stay in the old order, and the finds and sorted
 * insertions of the new mode then give wrong answers. To change a sorted
 * list's order, sort it with KLIB_SZ_LIST_UNSORTED first (that only clears
 * the mode), then with the new mode. 0, or -1 (0x0D00) for a NULL list. */
KLIB_API int KLIBCSzListSort(KLIB_SZ_LIST *list, int mode) KLIB_NOEXCEPT;
/* Drops every hole. 0, or -1. */
KLIB_API int KLIBCSzListCompact(KLIB_SZ_LIST *list) KLIB_NOEXCEPT;
/* Adds to *pList every item of other that it does not hold. With
 * KLIB_SZ_LIST_OR_NEW the union is a new list (the caller frees it with
 * KLIBCSzListFree) and both inputs are left alone; otherwise *pList grows in
 * place (and may move) and is returned. NULL on failure: 0x0D00 for a null
 * argument or two lists sorted in different modes, 0x0200. */
KLIB_API KLIB_SZ_LIST *KLIBCSzListOr(KLIB_SZ_LIST **pList, const KLIB_SZ_LIST *other, int flags) KLIB_NOEXCEPT;

/* The packed (stored) form: a 24-byte header of six 32-bit little-endian
 * words (cbSize, nItem, cbFree, sortMode, offset of the lowest string, offset
 * of the empty string), nItem 32-bit little-endian offsets, the free gap, then
 * the strings up to the end. Its length is its first word.
 *
 * KLIBCListDBPack takes the list and its cbSize and returns a new packed
 * copy (release it with free()); cbSize must be the list's own.
 * KLIBCListDBUnpack checks a packed value of size bytes and rebuilds it as a
 * new list (free it with KLIBCSzListFree). Both return NULL on failure:
 * 0x0D00 (a bad argument or packed value) or 0x0200. */
KLIB_API void *KLIBCListDBPack(const KLIB_SZ_LIST *list, int cbSize) KLIB_NOEXCEPT;
KLIB_API KLIB_SZ_LIST *KLIBCListDBUnpack(const void *packed, int size) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
