#include "list/sz_list_internal.h"

using namespace kest::core;

namespace {

// A stored value is checked whole before anything is built from it: its
// header must describe exactly these bytes and every offset must land on a
// string that ends inside them.
bool packed_ok(const unsigned char *p, std::int64_t size, PackedListHeader &h) {
    if (size < kPackedHeader + 1) return false;
    h.cbSize = load_le32(p + 0);
    h.nItem = load_le32(p + 4);
    h.cbFree = load_le32(p + 8);
    h.sortMode = load_le32(p + 12);
    h.offStrLow = load_le32(p + 16);
    h.offEmpty = load_le32(p + 20);
    if (h.cbSize != size) return false;
    const std::int64_t n = h.nItem;
    const std::int64_t itemsEnd = kPackedHeader + kPackedItem * n;
    // At least the empty string's byte lies beyond the items.
    if (itemsEnd >= size) return false;
    if (h.offStrLow < itemsEnd || h.offStrLow > size) return false;
    if (h.cbFree > h.offStrLow - itemsEnd) return false;
    if (h.offEmpty != size - 1) return false;
    // Strings end at the block's last byte, which is therefore a NUL.
    if (h.offStrLow < size && p[size - 1] != '\0') return false;
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint32_t off = load_le32(p + kPackedHeader + kPackedItem * i);
        if (off != h.offEmpty && (off < h.offStrLow || off >= size)) return false;
    }
    return true;
}

}  // namespace

extern "C" KLIB_SZ_LIST *KLIBCListDBUnpack(const void *packed, int size) noexcept {
    KEST_CHECK_PTR(packed, nullptr);
    KEST_CHECK_ARG(0 < size, nullptr);
    const auto *p = static_cast<const unsigned char *>(packed);
    PackedListHeader h{};
    if (!packed_ok(p, size, h)) {
        KEST_LOG_ERR("bad packed list (%d bytes)", size);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    const std::int64_t delta = packed_size_delta(h.nItem);
    KLIB_SZ_LIST *l = list_block_new(std::int64_t{size} + delta);
    if (!l) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    char *base = reinterpret_cast<char *>(l);
    const std::int64_t strBytes = size - std::int64_t{h.offStrLow};
    std::memcpy(list_end(l) - strBytes, p + h.offStrLow, static_cast<std::size_t>(strBytes));
    l->nItem = static_cast<std::int32_t>(h.nItem);
    l->cbFree = static_cast<std::int32_t>(h.cbFree);
    l->sortMode = static_cast<std::int32_t>(h.sortMode);
    l->pStrLow = base + h.offStrLow + delta;
    *l->pEmpty = '\0';
    for (std::int64_t i = 0; i < h.nItem; ++i) {
        std::uint32_t off = load_le32(p + kPackedHeader + kPackedItem * i);
        l->items[i] = off == h.offEmpty ? l->pEmpty : base + off + delta;
    }
    return l;
}
