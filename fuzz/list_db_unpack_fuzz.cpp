// KLIBCListDBUnpack on arbitrary bytes: it must refuse them or give a list
// whose items are all readable, that packs back to the same bytes and that
// the list operations accept.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.hpp"
#include "kestcore.h"

using kest::fuzz::check;

namespace {

std::uint32_t le32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > INT_MAX) return 0;
    KLIB_SZ_LIST *l = KLIBCListDBUnpack(data, static_cast<int>(size));
    if (!l) return 0;

    std::size_t total = 0;
    for (int i = 0; i < l->nItem; ++i) total += std::strlen(KLIBCSzListGet(l, i));
    check(total <= size);

    // The header, the offsets and the strings come back unchanged (the gap
    // between them is not kept).
    auto *p = static_cast<std::uint8_t *>(KLIBCListDBPack(l, l->cbSize));
    check(p != nullptr);
    check(le32(p) == size);
    std::size_t itemsEnd = 24 + 4 * static_cast<std::size_t>(l->nItem);
    std::size_t low = le32(p + 16);
    check(std::memcmp(p, data, itemsEnd) == 0);
    check(low <= size && std::memcmp(p + low, data + low, size - low) == 0);
    std::free(p);

    KLIB_SZ_LIST *copy = KLIBCListDBUnpack(data, static_cast<int>(size));
    check(copy != nullptr);
    // Only the collator may refuse a string (when the stored ones are not
    // UTF-8); a stored sort mode is no proof of sorted items, so only an
    // unsorted list must find what it was given.
    const bool byte = l->sortMode & KLIB_SZ_LIST_SORT_BYTE;
    const bool collated = !byte && (l->sortMode & KLIB_SZ_LIST_SORT_COLLATE);
    const int pushed = KLIBCSzListPush(&l, "fuzz");
    check(pushed >= 0 || (collated && KLIBCErrorGet() == KLIB_ERR_UNICODE));
    if (!byte && !collated) check(KLIBCSzListFind(l, "fuzz") >= 0);
    KLIBCSzListCompact(copy);
    KLIB_SZ_LIST *both = KLIBCSzListOr(&copy, l, KLIB_SZ_LIST_OR_NEW);
    KLIBCSzListFree(both);
    KLIBCSzListFree(copy);
    KLIBCSzListFree(l);
    return 0;
}
