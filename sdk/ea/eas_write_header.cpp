/*
 * Writes an attribute stream's header and entry table at the start of its file. It first brings
 * the header's AppleDouble entries and total size into line with the end of the value area.
 * Entries are encoded big-endian into a 1024-byte buffer, which is written out whenever the next
 * entry would not fit. Once everything is written, the cached index for the descriptor is dropped.
 */
#include <cstring>

#include "ea_internal.h"
#include "eas_index.h"
#include "kestfd.hpp"

using namespace kest::sdk::ea;

extern "C" int KESTEASWriteHeader(KEST_EAS *pEas) noexcept {
    if (!pEas || pEas->fd < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KEST_EAS_HEADER &h = pEas->header;
    // end is where the value area stops; for example, dataStart 300 and dataLength 54 give
    // totalSize 354 and put ad[1] at 354 with length 0.
    const std::uint32_t end = h.dataStart + h.dataLength;
    h.ad[0].length = end - h.ad[0].offset;
    h.ad[1].offset = end;
    h.ad[1].length = 0;
    h.totalSize = end;
    unsigned char head[kEasHeaderSize];
    encode_header(h, head);
    if (!kest::write_whole_at(pEas->fd, head, sizeof head, 0)) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    // The table goes out in 1024-byte pieces.
    unsigned char buf[1024];
    std::size_t used = 0;
    off_t at = kEasHeaderSize;
    auto flush = [&]() {
        if (used == 0) return true;
        if (!kest::write_whole_at(pEas->fd, buf, used, at)) return false;
        at += static_cast<off_t>(used);
        used = 0;
        return true;
    };
    for (int i = 0; i < h.attrCount; ++i) {
        const KEST_EAS_ENTRY &e = pEas->entries[i];
        const std::size_t size = entry_size(e.nameLen);
        if (used + size > sizeof buf && !flush()) {
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
        unsigned char *p = buf + used;
        std::memset(p, 0, size);
        EasEntryDisk d;
        put_be32(d.offset, e.offset);
        put_be32(d.length, e.length);
        put_be16(d.flags, e.flags);
        d.nameLen[0] = e.nameLen;
        std::memcpy(p, &d, sizeof d);
        const std::size_t n = e.name ? std::strlen(e.name) : 0;
        // Bytes past the name, up to the entry's size, stay zero from the memset; a null name
        // writes no bytes.
        std::memcpy(p + sizeof d, e.name ? e.name : "", n < e.nameLen ? n : e.nameLen);
        used += size;
    }
    // Writes whatever is left in the buffer after the last full flush.
    if (!flush()) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    // What this process knew of the stream is no longer so.
    index_forget(pEas->fd);
    return 0;
}
