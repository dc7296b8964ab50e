/*
 * Turns a share record into one allocated block that can be stored as a database value. The block
 * holds a header of little-endian 32-bit words, then a byte-for-byte copy of the record's string
 * area. Each string pointer is stored as an offset, so KESTShareDBUnPack can point the strings
 * into its own copy.
 */
#include <cerrno>
#include <cstring>

#include "kestmem.hpp"
#include "share_internal.h"

namespace {

// Writes the least significant byte first on any host, so 0x01020304 becomes the bytes 04 03 02
// 01; get32 reads it back the same way.
void put32(unsigned char *p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

extern "C" void *KESTShareDBPack(const KESTSHARE *pShare) noexcept {
    using namespace kest::sdk::share;
    // At least one byte of string area is required beyond the header.
    if (!pShare || pShare->cbAlloc < static_cast<std::int32_t>(kHeader) + 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    const std::size_t area = static_cast<std::size_t>(pShare->cbAlloc) - kHeader;
    const std::size_t len = kPackedHeader + area;
    auto *out = static_cast<unsigned char *>(kest::core::mem_alloc(len));
    if (!out) {
        const int e = errno;
        KEST_LOG_ERR("errno=%d/%m, malloc failed.\n", e);
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // String offsets count from base and are shifted up by kHeader; unpack subtracts kHeader to
    // point into its own area.
    const char *base = reinterpret_cast<const char *>(pShare) + sizeof(KESTSHARE);
    put32(out, 0);
    for (int i = 0; i < 6; ++i) {
        const char *s = string_of(pShare, i);
        put32(out + kPackedOffsets + 4 * static_cast<std::size_t>(i),
              static_cast<std::uint32_t>(kHeader + static_cast<std::size_t>(s - base)));
    }
    put32(out + 28, static_cast<std::uint32_t>(pShare->fType));
    put32(out + 32, static_cast<std::uint32_t>(pShare->browseable));
    put32(out + 36, static_cast<std::uint32_t>(pShare->ftpDisable));
    put32(out + 40, pShare->attr);
    // The block carries its own length, because KESTShareDBUnPack is given nothing else to learn
    // it from.
    put32(out + kPackedLength, static_cast<std::uint32_t>(len));
    put32(out + 48, static_cast<std::uint32_t>(pShare->cbUsed));
    put32(out + 52, static_cast<std::uint32_t>(pShare->lenEncKey));
    std::memcpy(out + kPackedHeader, base, area);
    return out;
}
