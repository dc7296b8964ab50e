/*
 * Packs a string list into its stored form, which KLIBCListDBUnpack reads back. The stored form
 * holds the same gap and string bytes, with 32-bit little-endian header words and item offsets in
 * place of the pointers. The block therefore shrinks by packed_size_delta, and each string keeps
 * its distance from the block's end. The result is a mem_calloc block that the caller owns.
 */
#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" void *KLIBCListDBPack(const KLIB_SZ_LIST *list, int cbSize) noexcept {
    KEST_CHECK_PTR(list, nullptr);
    KEST_CHECK_ARG(0 < cbSize, nullptr);
    // The whole block is packed: a different size would cut its strings off
    // or read past it.
    KEST_CHECK_ARG(cbSize == list->cbSize, nullptr);

    // On a 64-bit build, a 512-byte list with 3 items packs to 512 - (8 + 3*4) = 492 bytes.
    const std::int64_t size = std::int64_t{list->cbSize} - packed_size_delta(list->nItem);
    auto *out = static_cast<unsigned char *>(mem_calloc(1, static_cast<std::size_t>(size)));
    if (!out) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const char *base = reinterpret_cast<const char *>(list);
    const std::int64_t delta = packed_size_delta(list->nItem);
    // Offsets drop by delta because only the header and item array shrink, while the strings stay
    // where they are relative to the end.
    auto offset = [&](const char *p) { return static_cast<std::uint32_t>((p - base) - delta); };

    store_le32(out + 0, static_cast<std::uint32_t>(size));
    store_le32(out + 4, static_cast<std::uint32_t>(list->nItem));
    store_le32(out + 8, static_cast<std::uint32_t>(list->cbFree));
    store_le32(out + 12, static_cast<std::uint32_t>(list->sortMode));
    store_le32(out + 16, offset(list->pStrLow));
    // Holes are written as this offset of the last byte, which the unpacker maps back to pEmpty.
    store_le32(out + 20, static_cast<std::uint32_t>(size - 1));
    for (int i = 0; i < list->nItem; ++i)
        store_le32(out + kPackedHeader + kPackedItem * i,
                   list_hole(list, list->items[i]) ? static_cast<std::uint32_t>(size - 1)
                                                   : offset(list->items[i]));
    const std::int64_t strBytes = (base + list->cbSize) - list->pStrLow;
    std::memcpy(out + size - strBytes, list->pStrLow, static_cast<std::size_t>(strBytes));
    // The unpacker requires this last byte to be a NUL.
    out[size - 1] = '\0';
    return out;
}
