#include <cstring>
#include <vector>

#include "kestcipher.h"
#include "migrations/migrate_internal.h"

namespace kest::updt {

// The decoded length, not the first zero byte, bounds the unscramble: a
// scrambled form may hold zero bytes of its own.
Reencipher password_reencipher(const char *stored, std::string &current) {
    const std::size_t len = std::strlen(stored);
    Wiped scrambled(len + 1);
    int decoded = static_cast<int>(len);
    if (KESTEncodingBase64Decode(stored, static_cast<int>(len), scrambled.data(), &decoded) != 1) {
        KEST_LOG_ERR("KESTEncodingBase64Decode failed");
        return Reencipher::kDecodeFailed;
    }
    Wiped plain(static_cast<std::size_t>(decoded) + 1);
    int plain_len = plain.size();
    KESTBufDecrypt(scrambled.data(), decoded, plain.data(), &plain_len);
    Wiped out((static_cast<std::size_t>(decoded) + 2) / 3 * 4 + 1);
    if (!KLIBCryptSzEncrypt(plain.data(), out.data(), out.size())) {
        KEST_LOG_ERR("KLIBCryptSzEncrypt failed");
        return Reencipher::kEncryptFailed;
    }
    current.assign(out.data());
    return Reencipher::kOk;
}

}  // namespace kest::updt
