/*
 * KESTBufEncrypt passes its arguments to KESTBufCrypt and returns its result.
 */
#include "cipher_internal.h"

extern "C" int KESTBufEncrypt(const void *pData, int cbData, void *pOut, int *pcbOut) noexcept {
    return KESTBufCrypt(pData, cbData, pOut, pcbOut);
}
