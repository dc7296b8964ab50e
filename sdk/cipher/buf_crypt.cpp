/*
 * Transforms a buffer byte by byte with the shared rotor and reflector tables, which are built and
 * read while tables_lock is held. Each input byte goes through r, then f, then rinv, offset by its
 * place j in a 256-byte block and by the block number i. Because f pairs its values, a second pass
 * with the same tables gives the input back. KESTBufCrypt checks the arguments and the output
 * size, then runs buf_crypt wrapped in KEST_GUARDED.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "cipher_internal.h"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::cipher;

// True when the byte ranges [a, a+len_a) and [b, b+len_b) share a byte; an empty range overlaps
// nothing.
bool overlaps(const void *a, const void *b, std::size_t len_a, std::size_t len_b) {
    const auto pa = reinterpret_cast<std::uintptr_t>(a);
    const auto pb = reinterpret_cast<std::uintptr_t>(b);
    return len_a > 0 && len_b > 0 && pa < pb + len_b && pb < pa + len_a;
}

int buf_crypt(const void *pData, int cbData, void *pOut, int *pcbOut) {
    const auto len = static_cast<std::size_t>(cbData);
    const auto size = static_cast<std::size_t>(*pcbOut);
    // The output is zeroed before it is written, so an overlapping input is
    // read from a copy.
    std::vector<std::uint8_t> copy;
    const auto *in = static_cast<const std::uint8_t *>(pData);
    if (overlaps(pData, pOut, len, size)) {
        copy.assign(in, in + len);
        in = copy.data();
    }
    auto *out = static_cast<std::uint8_t *>(pOut);
    // All *pcbOut bytes are zeroed, not only cbData, so the bytes past the result come back as
    // zero.
    std::memset(out, 0, size);

    // The lock is held through the build and the whole pass, so another call cannot change the
    // tables partway through.
    std::lock_guard<std::mutex> hold(tables_lock());
    int rc = tables_build_locked("KESTBufCrypt");
    if (rc == 0) {
        const CryptTables &t = tables();
        // j: the position within a block of 256 bytes; i: the block, modulo 256.
        unsigned j = 0, i = 0;
        // E.g. at n = 300 the first block is done: j = 44 and i = 1.
        for (std::size_t n = 0; n < len; ++n) {
            const unsigned y = t.r[(in[n] + j) & 0xff];
            const unsigned z = (t.f[(i + y) & 0xff] - i) & 0xff;
            out[n] = static_cast<std::uint8_t>(t.rinv[z] - j);
            if (++j == 256) {
                j = 0;
                i = (i + 1) & 0xff;
            }
        }
        *pcbOut = cbData;
    }
    // The copy of the input is wiped before its memory is released.
    if (!copy.empty()) explicit_bzero(copy.data(), copy.size());
    return rc;
}

}  // namespace

extern "C" int KESTBufCrypt(const void *pData, int cbData, void *pOut, int *pcbOut) noexcept {
    if (!pData || !pOut || !pcbOut || cbData < 0) {
        KEST_LOG_BARE(LOG_ERR, "%s " KEST_FN_FMT ": wrong parameters", KEST_SRC, KEST_FN_ARGS("KESTBufCrypt"));
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The output must hold at least cbData bytes; cbData 0 is accepted and writes nothing.
    if (*pcbOut < cbData) {
        KEST_LOG_BARE(LOG_ERR, "%s " KEST_FN_FMT ": iLen is not enough!!", KEST_SRC, KEST_FN_ARGS("KESTBufCrypt"));
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    return KEST_GUARDED(-1, buf_crypt(pData, cbData, pOut, pcbOut));
}
