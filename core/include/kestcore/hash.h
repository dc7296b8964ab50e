#ifndef KESTCORE_HASH_H
#define KESTCORE_HASH_H

#include <stdio.h>

#include "defs.h"
#include "list.h"

KLIB_BEGIN_DECLS

/* One slot of a string hash. Empty: both null (never used). Live: key set.
 * Removed (a tombstone): key null, value still set. */
typedef struct {
    char *key;
    char *value;
} KLIB_SZ_HASH_SLOT;

/* A string-to-string table in one allocated block: this header, nBuckets
 * slots, then a string area of cbStrArea bytes holding every key and value
 * (each with its NUL) in the order stored. Slot order is the order in which
 * the hash is written to files.
 *
 * Operations that may grow the table take the address of the caller's
 * pointer and update it when the block moves; pointers into the block (keys
 * and values) stay valid only until it is rebuilt or freed. */
typedef struct {
    int32_t cbStrArea;        /* size of the string area in bytes */
    int32_t cbFree;           /* string-area bytes not yet used */
    int32_t nBuckets;         /* number of slots (31 for a new hash) */
    int32_t nItems;           /* live pairs */
    char *pNextStr;           /* next free byte of the string area */
    /* A flexible array member: C99, and an extension C++ compilers accept. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
    KLIB_SZ_HASH_SLOT slots[]; /* nBuckets slots, then the string area */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
} KLIB_SZ_HASH;

/* An empty hash of 31 slots and a string area of max(bytes, 512) bytes,
 * or NULL (0x0200). The caller frees it with KLIBCSzHashFree. */
KLIB_API KLIB_SZ_HASH *KLIBCSzHashAlloc(int bytes) KLIB_NOEXCEPT;
/* An empty, zeroed block of the given slot count and string-area size, or
 * NULL (0x0D00 for a slot count below 1 or a negative size, 0x0200). */
KLIB_API KLIB_SZ_HASH *KLIBCSzHashBlockAlloc(int slots, int bytes) KLIB_NOEXCEPT;
KLIB_API void KLIBCSzHashFree(KLIB_SZ_HASH *hash) KLIB_NOEXCEPT;

/* The value stored for key (inside the block), or NULL when absent
 * (0x2000) or for a null argument (0x0D00). */
KLIB_API const char *KLIBCSzHashGetValue(const KLIB_SZ_HASH *hash, const char *key) KLIB_NOEXCEPT;
/* Copies a pair in, or replaces the key's value; returns its slot index, or
 * -1 with 0x0D00 (a null argument) or 0x0200 (*pHash unchanged). May move
 * the block: *pHash is updated. key and value may point into the hash. */
KLIB_API int KLIBCSzHashSetValue(KLIB_SZ_HASH **pHash, const char *key, const char *value) KLIB_NOEXCEPT;
/* Turns the key's slot into a tombstone and returns the old value (valid
 * until the block is rebuilt), or NULL when absent (0x2000) or for a null
 * argument (0x0D00). */
KLIB_API const char *KLIBCSzHashRemoveKey(KLIB_SZ_HASH *hash, const char *key) KLIB_NOEXCEPT;
/* Drops every pair and rewinds the string area. 0, or -1 for a null hash. */
KLIB_API int KLIBCSzHashClear(KLIB_SZ_HASH *hash) KLIB_NOEXCEPT;
/* Pushes every live key onto *pList (when pList is not null) in slot order;
 * returns the number of live keys, or -1. */
KLIB_API int KLIBCSzHashEnumKey(const KLIB_SZ_HASH *hash, KLIB_SZ_LIST **pList) KLIB_NOEXCEPT;
/* Writes "[section]\n" (when section is not null) and one line per live
 * pair in slot order through format (default "%s=%s\n", key then value).
 * 0, or -1 with 0x0D00 (no stream, or a format KLIBCFileCheckFormat refuses)
 * or 0x0B00 (a write failed: part of it may be written). */
KLIB_API int KLIBCSzHash2File(FILE *stream, const char *section, const KLIB_SZ_HASH *hash,
                              const char *format) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
