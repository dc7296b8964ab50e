/*
 * Rebuilds a share record from a packed block. The length word, the trailing NUL and each of the
 * six string offsets are checked first. The caller's record block is grown if it is too small.
 * Then the string area is copied and the string slots are pointed into it. KESTShareDBUnPack reads
 * the length from the block itself and hands on to unpack_checked.
 */
#include <cstring>

#include "share_internal.h"

namespace {

std::uint32_t get32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

namespace kest::sdk::share {

int unpack_checked(const void *value, std::size_t len, KESTSHARE **ppShare) {
    if (!value || !ppShare) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const auto *v = static_cast<const unsigned char *>(value);
    // Refused: blocks shorter than the header, longer than 0x7FFFFFFF, whose recorded length
    // differs from len, or whose last byte is not NUL; that final NUL ends every string that
    // starts inside the area.
    if (len < kPackedHeader || len > 0x7FFFFFFF || get32(v + kPackedLength) != len || v[len - 1] != '\0') {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    const std::size_t area = len - kPackedHeader;
    std::uint32_t offsets[6];
    for (int i = 0; i < 6; ++i) {
        offsets[i] = get32(v + kPackedOffsets + 4 * static_cast<std::size_t>(i));
        // Each offset must fall inside the area: with area 10, offsets kHeader to kHeader+9 pass
        // and kHeader+10 fails; the first test keeps the unsigned subtraction from wrapping.
        if (offsets[i] < kHeader || offsets[i] - kHeader >= area) {
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            return -1;
        }
    }
    const std::size_t need = sizeof(KESTSHARE) + area;
    // have is the block's size derived from its cbAlloc; a record whose cbAlloc is below the
    // header counts as holding just the struct.
    std::size_t have = *ppShare ? block_size((*ppShare)->cbAlloc) : 0;
    if (*ppShare && (*ppShare)->cbAlloc < static_cast<std::int32_t>(kHeader)) have = sizeof(KESTSHARE);
    if (have < need) {
        void *block = *ppShare;
        // On failure *ppShare still takes whatever block the realloc left, so the caller keeps
        // that pointer to free.
        if (KLIBCCheckAndRealloc(&block, &have, need) != 0) {
            *ppShare = static_cast<KESTSHARE *>(block);
            KEST_LOG_ERR("KLIBCCheckAndRealloc failed. kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
            return -1;
        }
        *ppShare = static_cast<KESTSHARE *>(block);
    }
    KESTSHARE *s = *ppShare;
    char *base = string_area(s);
    std::memcpy(base, v + kPackedHeader, area);
    for (int i = 0; i < 6; ++i) *string_slot(s, i) = base + (offsets[i] - kHeader);
    s->fType = static_cast<std::int32_t>(get32(v + 28));
    s->browseable = static_cast<std::int32_t>(get32(v + 32));
    s->ftpDisable = static_cast<std::int32_t>(get32(v + 36));
    s->attr = get32(v + 40);
    // cbAlloc follows the block actually held, which can be larger than need when an existing
    // record is reused.
    s->cbAlloc = logical_size(have);
    s->cbUsed = static_cast<std::int32_t>(get32(v + 48));
    s->lenEncKey = static_cast<std::int32_t>(get32(v + 52));
    return 0;
}

}  // namespace kest::sdk::share

extern "C" int KESTShareDBUnPack(const void *pValue, KESTSHARE **ppShare) noexcept {
    if (!pValue || !ppShare) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Only the value itself tells its length here.
    const auto *v = static_cast<const unsigned char *>(pValue);
    // With len read from the block, the length comparison always passes; the NUL and offset checks
    // still apply.
    return kest::sdk::share::unpack_checked(pValue, get32(v + kest::sdk::share::kPackedLength), ppShare);
}
