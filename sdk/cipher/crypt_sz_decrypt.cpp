/*
 * Decodes Base64 text into a zero-filled scratch buffer, then unscrambles those bytes into szPlain
 * with KESTBufDecrypt. The scratch copy is wiped before returning, whether or not the call
 * succeeded.
 */
#include <climits>
#include <cstring>
#include <memory>

#include "cipher_internal.h"
#include "kestmem.hpp"

extern "C" char *KLIBCryptSzDecrypt(const char *szEncrypted, char *szPlain, int cbPlain) noexcept {
    KEST_CHECK_PTR(szEncrypted, nullptr);
    KEST_CHECK_ARG(NULL != szPlain, nullptr);
    const std::size_t len = std::strlen(szEncrypted);
    // A text longer than an int holds has no output an int can size.
    if (cbPlain < 0 || len >= INT_MAX || static_cast<std::size_t>(cbPlain) < (len + 3) / 4 * 3 + 1) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return nullptr;
    }
    // The decoded bytes can never outnumber the characters, so len + 1 bytes always suffices.
    int decoded = static_cast<int>(len) + 1;
    std::unique_ptr<char, kest::core::MemFree> buf(
        static_cast<char *>(kest::core::mem_calloc(static_cast<std::size_t>(decoded), 1)));
    if (!buf) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    char *result = nullptr;
    if (KESTEncodingBase64Decode(szEncrypted, static_cast<int>(len), buf.get(), &decoded) != 1) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
    } else {
        int size = cbPlain;
        // Passing cbPlain lets KESTBufDecrypt zero all of szPlain first, which leaves the result
        // terminated.
        if (KESTBufDecrypt(buf.get(), decoded, szPlain, &size) == 0) result = szPlain;
    }
    // len + 1 is the whole allocation, so no scrambled byte outlives the call.
    explicit_bzero(buf.get(), len + 1);
    return result;
}
