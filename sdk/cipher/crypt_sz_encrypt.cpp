/*
 * Scrambles the text into a scratch buffer, then writes that buffer's Base64 into szEncrypted and
 * wipes the scratch copy.
 */
#include <cstring>
#include <memory>

#include "cipher_internal.h"
#include "kestmem.hpp"

extern "C" char *KLIBCryptSzEncrypt(const char *szPlain, char *szEncrypted, int cbEncrypted) noexcept {
    KEST_CHECK_PTR(szPlain, nullptr);
    KEST_CHECK_ARG(NULL != szEncrypted, nullptr);
    const std::size_t len = std::strlen(szPlain);
    // Every 3 bytes become 4 characters, plus a terminator: 5 characters need 9 bytes.
    if (cbEncrypted < 0 || static_cast<std::size_t>(cbEncrypted) < (len + 2) / 3 * 4 + 1) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return nullptr;
    }
    // Fits an int, as its Base64 does.
    int size = static_cast<int>(len) + 1;
    std::unique_ptr<char, kest::core::MemFree> scrambled(
        static_cast<char *>(kest::core::mem_calloc(static_cast<std::size_t>(size), 1)));
    if (!scrambled) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    char *result = nullptr;
    // After scrambling, size equals len, so Base64 covers exactly the scrambled bytes, including
    // any zero bytes.
    if (KESTBufEncrypt(szPlain, static_cast<int>(len), scrambled.get(), &size) == 0 &&
        KESTEncodingBase64Encode(scrambled.get(), size, szEncrypted, cbEncrypted, 0, 0) == 1)
        result = szEncrypted;
    explicit_bzero(scrambled.get(), len + 1);
    return result;
}
