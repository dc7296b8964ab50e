/*
 * Copies a C string with its terminator into mem_alloc memory held by a UniqueStr; failed
 * allocation sets out-of-memory and returns empty.
 */
#include <cstring>

#include "internal.h"

namespace kest::core {

UniqueStr mem_strdup(const char *str) {
    const std::size_t len = std::strlen(str);
    UniqueStr copy(static_cast<char *>(mem_alloc(len + 1)), mem_free);
    if (!copy) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return copy;
    }
    std::memcpy(copy.get(), str, len + 1);
    return copy;
}

}  // namespace kest::core
