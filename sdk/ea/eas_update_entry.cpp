/*
 * Moves one entry of a handle to the end of its table, or removes it, and builds in pBuf the
 * stream's new value area to match. The values before and after the entry are read from the stream
 * into the buffer with no gap between them. A kept entry's own value follows them, and its offset
 * becomes dataStart + rest. Removing also shrinks the entry table, so every offset and dataStart
 * drop by that entry's on-disk size. Only the handle and the buffer change here.
 */
#include <cstring>

#include "ea_internal.h"
#include "eas_index.h"
#include "kestmem.hpp"

using namespace kest::sdk::ea;

extern "C" int KESTEASUpdateEntry(KEST_EAS *pEas, int index, void *pBuf, uint32_t cbBuf, int remove) noexcept {
    if (!pEas || pEas->fd < 0 || index < 0 || index >= pEas->header.attrCount) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KEST_EAS_HEADER &h = pEas->header;
    KEST_EAS_ENTRY moved = pEas->entries[index];
    const std::uint32_t rest = h.dataLength - moved.length;
    // The buffer must hold rest bytes on removal, or the whole dataLength otherwise. For example,
    // with dataLength 300 and an entry of 40, removal needs 260.
    if (!pBuf || cbBuf < (remove ? rest : h.dataLength)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    auto *buf = static_cast<unsigned char *>(pBuf);
    // The value area without this value: what lies before it, then after it.
    const std::uint32_t before = moved.offset - h.dataStart;
    const std::uint32_t afterAt = moved.offset + moved.length;
    const std::uint32_t after = h.dataStart + h.dataLength - afterAt;
    if (read_at(pEas->fd, buf, before, h.dataStart) != before ||
        read_at(pEas->fd, buf + before, after, afterAt) != after) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    if (!remove && moved.length &&
        read_at(pEas->fd, buf + rest, moved.length, moved.offset) != moved.length) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    // All reads come first, so a failed read leaves the entries unchanged.
    if (handle_unshare(pEas) != 0) return -1;
    // The slot goes last; values that lay behind this one close up.
    const int last = h.attrCount - 1;
    std::memmove(pEas->entries + index, pEas->entries + index + 1,
                 static_cast<std::size_t>(last - index) * sizeof(KEST_EAS_ENTRY));
    for (int i = 0; i < last; ++i)
        if (pEas->entries[i].offset > moved.offset) pEas->entries[i].offset -= moved.length;
    if (remove) {
        const std::uint32_t s = entry_size(moved.nameLen);
        // The removed entry also leaves the table ahead of the values, so every value moves down
        // by its size s.
        for (int i = 0; i < last; ++i) pEas->entries[i].offset -= s;
        h.attrCount = static_cast<std::uint16_t>(last);
        h.dataStart -= s;
        h.dataLength = rest;
        // A name inside the table's bytes goes with the table; only a name allocated for the
        // handle is freed here.
        if (handle_owns_name(pEas, moved.name)) kest::core::mem_free(moved.name);
        std::memset(pEas->entries + last, 0, sizeof(KEST_EAS_ENTRY));
        return 0;
    }
    moved.offset = h.dataStart + rest;
    pEas->entries[last] = moved;
    return 0;
}
