#ifndef KESTCORE_MRESULT_H
#define KESTCORE_MRESULT_H

#include "defs.h"

KLIB_BEGIN_DECLS

/* The result of an operation on several items that also runs plug-in
 * scripts: one block holding this header and one core error code per item.
 * Operations that may grow it return the (possibly moved) block. */
typedef struct {
    uint32_t nItems;      /* number of items */
    uint32_t cbAlloc;     /* allocated size of the block in bytes */
    int32_t pluginError;  /* 1 when a plug-in script failed, else 0 */
    /* A flexible array member: C99, and an extension C++ compilers accept. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
    int32_t coreError[];  /* nItems error codes */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
} KLIB_MRESULT;

/* An 80-byte record with no items, to be freed with KLIBCMResultFree (NULL
 * allowed); NULL with 0x0200. */
KLIB_API KLIB_MRESULT *KLIBCMResultAlloc(void) KLIB_NOEXCEPT;
KLIB_API void KLIBCMResultFree(KLIB_MRESULT *pMResult) KLIB_NOEXCEPT;

/* Makes the record hold count items, each set to value, and clears the
 * plug-in flag; grows it (KLIBCMResultExpand) when cbAlloc is below
 * 4 * count + 16. Returns the record, which may have moved; NULL with
 * 0x0D00 (null record, count too large: the record is kept) or 0x0200 (the
 * block is then freed). */
KLIB_API KLIB_MRESULT *KLIBCMResultInit(KLIB_MRESULT *pMResult, uint32_t count, int32_t value) KLIB_NOEXCEPT;

/* Reallocates the block to (size & ~7) + 8 bytes and records that size.
 * Returns the new block; NULL with 0x0D00 (null record, or a size that
 * would not hold the current items: the record is kept) or 0x0200 (the old
 * block is then freed). */
KLIB_API KLIB_MRESULT *KLIBCMResultExpand(KLIB_MRESULT *pMResult, uint32_t size) KLIB_NOEXCEPT;

/* Stores item idx's code. 0; -1 with 0x0D00 (null record, idx >= nItems). */
KLIB_API int KLIBCMResultSetCoreError(KLIB_MRESULT *pMResult, uint32_t idx, int32_t value) KLIB_NOEXCEPT;
/* The coreError array; NULL when nItems is 0, or with 0x0D00 for a null
 * record. */
KLIB_API int32_t *KLIBCMResultCoreErrorsGet(KLIB_MRESULT *pMResult) KLIB_NOEXCEPT;
/* Flags a failed plug-in script. 0; -1 with 0x0D00. */
KLIB_API int KLIBCMResultSetPluginError(KLIB_MRESULT *pMResult) KLIB_NOEXCEPT;
/* 1 unless a plug-in script failed; 0 for a null record (0x0D00). */
KLIB_API int KLIBCMResultPluginSuccess(const KLIB_MRESULT *pMResult) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
