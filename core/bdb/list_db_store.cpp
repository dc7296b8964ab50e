#include <memory>

#include "bdb/bdb_internal.h"

using namespace kest::core;

namespace {
std::size_t packed_length(const void *packed) {
    const auto *p = static_cast<const unsigned char *>(packed);
    return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8 |
           static_cast<std::size_t>(p[2]) << 16 | static_cast<std::size_t>(p[3]) << 24;
}
}  // namespace

extern "C" int KLIBCListDBStore(KLIB_BDB *pDb, const char *szName, const KLIB_SZ_LIST *pList, int unique) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_PTR(pList, -1);

    const int upperLen = KLIBCUnicodeUTF8StrUpper(szName, nullptr, 0);
    if (upperLen < 0) return -1;
    const std::size_t prefix = unique ? 1 : 0;
    // The key is the upper-cased name with its NUL; its length comes from the
    // upper-cased text itself, which need not be as long as the name.
    const std::size_t keyLen = prefix + static_cast<std::size_t>(upperLen) + 1;
    std::unique_ptr<char, MemFree> key(static_cast<char *>(mem_alloc(keyLen)));
    if (!key) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    key.get()[0] = '#';
    if (KLIBCUnicodeUTF8StrUpper(szName, key.get() + prefix, upperLen + 1) != upperLen) return -1;

    std::unique_ptr<void, MemFree> packed(KLIBCListDBPack(pList, pList->cbSize));
    if (!packed) return -1;
    return KLIBCBdbSet(pDb, key.get(), keyLen, packed.get(), packed_length(packed.get())) == 0 ? 0 : -1;
}
