/* The string cipher: settings that must be read back in clear (notification
 * e-mail and SMS passwords) are kept scrambled by a byte cipher of the
 * system's own and, in text files, Base64-encoded. The cipher is its own
 * inverse: the same operation scrambles and unscrambles. Its key is built in;
 * values scrambled by one build read back only with the same key.
 *
 * C-compatible. Operations return -1 or NULL on failure and leave the reason
 * in the error state of kestcore. */
#ifndef KESTCIPHER_H
#define KESTCIPHER_H

#include "kestcore/defs.h"

KLIB_BEGIN_DECLS

/* Scrambles (or unscrambles) cbData bytes of pData into pOut, whose size is
 * *pcbOut on entry; the whole of pOut is zeroed first and *pcbOut becomes
 * cbData. pOut may overlap pData. 0, or -1: 0x0D00 for a NULL argument or a
 * negative length, 0x0100 when *pcbOut < cbData, 0x8100 when the key cannot
 * be derived. */
KLIB_API int KESTBufCrypt(const void *pData, int cbData, void *pOut, int *pcbOut) KLIB_NOEXCEPT;

/* KESTBufCrypt under the names the string forms use. */
KLIB_API int KESTBufEncrypt(const void *pData, int cbData, void *pOut, int *pcbOut) KLIB_NOEXCEPT;
KLIB_API int KESTBufDecrypt(const void *pData, int cbData, void *pOut, int *pcbOut) KLIB_NOEXCEPT;

/* Scrambles the text without its terminator into the zero-filled szOut of
 * cbOut bytes, which must be longer than the text (0x0100 otherwise). The
 * result is terminated; it may hold zero bytes of its own. 0; -1 with
 * 0x0D00 (a NULL argument), 0x0100 or 0x8100 (no key, szOut then zeroed). */
KLIB_API int KESTStrCrypt(const char *szText, char *szOut, int cbOut) KLIB_NOEXCEPT;

/* Base64 of the scrambled text (zero bytes included) into szEncrypted, which
 * must hold (strlen + 2) / 3 * 4 + 1 bytes (0x0100 otherwise). Returns
 * szEncrypted, or NULL (0x0D00 for a NULL argument, 0x0200, 0x8100 when the
 * key cannot be derived). "" gives "". */
KLIB_API char *KLIBCryptSzEncrypt(const char *szPlain, char *szEncrypted, int cbEncrypted) KLIB_NOEXCEPT;

/* The plain text of a KLIBCryptSzEncrypt result into szPlain, which must
 * hold (strlen + 3) / 4 * 3 + 1 bytes (0x0100 otherwise). Returns szPlain,
 * or NULL (0x0D00, 0x0200, 0x4000 for text that is not Base64, szPlain
 * then untouched; 0x8100 when the key cannot be derived). The result is
 * terminated; it may hold zero bytes of its own. */
KLIB_API char *KLIBCryptSzDecrypt(const char *szEncrypted, char *szPlain, int cbPlain) KLIB_NOEXCEPT;

/* Builds the cipher's tables from the built-in key (every KESTBufCrypt does
 * so itself; the result is always the same). 0, or -1 with 0x8100 when the
 * C library's crypt() gives no result for the key. */
KLIB_API int KESTCryptTablesInit(void) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
