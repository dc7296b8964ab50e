/*
 * Stores one attribute value in an attribute stream held open by a KEST_EAS handle, then writes
 * the whole stream back. eas_write changes the handle's header and entry table in memory and
 * builds the complete value area in a buffer. finish then writes the header and table through
 * KESTEASWriteHeader, writes the value area after them, cuts off any older tail and syncs when
 * asked. checked_write checks the arguments and requires the write lock. KESTEASWrite syncs;
 * eas_write_unsynced writes at position 0 and skips the sync.
 */
#include <cerrno>
#include <cstring>
#include <vector>

#include "ea_internal.h"
#include "eas_index.h"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestmem.hpp"

using namespace kest::sdk::ea;

namespace {

// Order matters here: the header written first fixes dataStart and dataLength, which say where
// area goes and how many of its bytes are written.
int finish(KEST_EAS *eas, const std::vector<unsigned char> &area, bool flush) {
    const KEST_EAS_HEADER &h = eas->header;
    if (KESTEASWriteHeader(eas) != 0) return -1;
    if (!kest::write_whole_at(eas->fd, area.data(), h.dataLength, h.dataStart)) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    // Nothing of an older, longer layout may stay behind the new end.
    const off_t end = static_cast<off_t>(h.dataStart) + h.dataLength;
    struct stat st;
    // If fstat fails, the truncation is skipped and the write does not fail.
    if (::fstat(eas->fd, &st) == 0 && st.st_size > end && ::ftruncate(eas->fd, end) != 0) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return flush ? KESTEASFlush(eas) : 0;
}

// Returns 0, or -1 with the error set. want is where the value ends after the write, counted in 64
// bits so position plus size cannot wrap; for example, 5 bytes at position 3 give want 8.
int eas_write(KEST_EAS *eas, const char *name, const void *data, std::uint32_t size, std::uint32_t position,
              int flags, bool flush) {
    KEST_EAS_HEADER &h = eas->header;
    const std::size_t nameLen = std::strlen(name) + 1;
    const std::uint64_t want = std::uint64_t{position} + size;
    const int index = handle_find(eas, name);
    if (index < 0) {
        if (flags & KEST_EAS_WRITE_EXISTING) {
            errno = ENOENT;
            KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
            return -1;
        }
        // A new entry grows the table by s bytes, so the value area starts s bytes later and every
        // existing offset moves by s. The new value goes after the old values, and its bytes
        // before position stay zero. Example: dataStart 200, dataLength 10, and 5 bytes at
        // position 3 give dataStart 200 + s, the value at 210 + s with length 8, and dataLength
        // 18.
        const std::uint32_t s = entry_size(static_cast<unsigned>(nameLen));
        // With no attributes, the stored dataStart and dataLength are not used: the table starts
        // right after the header and the value area is empty.
        const bool first = h.attrCount == 0;
        const std::uint64_t start = first ? kEasHeaderSize : h.dataStart;
        const std::uint64_t oldLength = first ? 0 : h.dataLength;
        // The file's offsets are 32 bits: refuse before anything is allocated.
        if (start + s + oldLength + want > UINT32_MAX || h.attrCount == UINT16_MAX) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        std::vector<unsigned char> area(static_cast<std::size_t>(oldLength + want + 1), 0);
        // The read, the slot growth, handle_unshare and the name copy all come before the entries
        // and header change, so a failure in any of them leaves both as they were.
        if (oldLength && read_at(eas->fd, area.data(), oldLength, h.dataStart) != oldLength) {
            KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
            return -1;
        }
        if (size) std::memcpy(area.data() + oldLength + position, data, size);
        if (h.attrCount >= eas->capacity && KESTEASAllocEntry(eas, 0) != 0) return -1;
        if (handle_unshare(eas) != 0) return -1;
        char *copy = static_cast<char *>(kest::core::mem_alloc(nameLen));
        if (!copy) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        std::memcpy(copy, name, nameLen);
        for (int i = 0; i < h.attrCount; ++i) eas->entries[i].offset += s;
        KEST_EAS_ENTRY &e = eas->entries[h.attrCount];
        e.offset = static_cast<std::uint32_t>(start + s + oldLength);
        e.length = static_cast<std::uint32_t>(want);
        e.flags = 0;
        e.nameLen = static_cast<std::uint8_t>(nameLen);
        e.name = copy;
        h.attrCount = static_cast<std::uint16_t>(h.attrCount + 1);
        h.dataStart = static_cast<std::uint32_t>(start + s);
        h.dataLength = static_cast<std::uint32_t>(oldLength + want);
        return finish(eas, area, flush);
    }
    if (!(flags & KEST_EAS_WRITE_OVERWRITE)) {
        // Writing nothing to an existing value without the overwrite flag succeeds and does
        // nothing.
        if (size == 0) return 0;
        errno = EEXIST;
        KEST_SET_ERROR(KLIB_ERR_EXISTS);
        return -1;
    }
    const std::uint32_t oldLen = eas->entries[index].length;
    // A value is never shortened. grow is only the amount by which want passes the old length; for
    // example, old length 10 and want 14 give 4.
    const std::uint64_t grow = want > oldLen ? want - oldLen : 0;
    if (std::uint64_t{h.dataStart} + h.dataLength + grow > UINT32_MAX) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::vector<unsigned char> area(static_cast<std::size_t>(h.dataLength + grow + 1), 0);
    // KESTEASUpdateEntry moves the entry to the end and fills area with the other values followed
    // by this one. Afterwards the entry sits at attrCount - 1, its bytes end the area, and any
    // grown bytes past them stay zero.
    if (KESTEASUpdateEntry(eas, index, area.data(), h.dataLength, 0) != 0) return -1;
    KEST_EAS_ENTRY &e = eas->entries[h.attrCount - 1];
    if (grow) {
        e.length = static_cast<std::uint32_t>(want);
        h.dataLength = static_cast<std::uint32_t>(h.dataLength + grow);
    }
    // Example: dataStart 300, e.offset 340 and position 8 put the data at area index 48.
    if (size) std::memcpy(area.data() + (e.offset - h.dataStart) + position, data, size);
    return finish(eas, area, flush);
}

}  // namespace

namespace {

int checked_write(KEST_EAS *pEas, const char *szName, const void *pData, uint32_t cbData, uint32_t position,
                  int flags, bool flush) {
    // The 254-character limit keeps nameLen, which counts the NUL, within the 8-bit field. data
    // may be NULL only when the size is 0.
    if (!pEas || pEas->fd < 0 || !szName || (cbData && !pData) || std::strlen(szName) > 254) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Only a handle holding the write lock may write; a read lock or no lock is refused.
    if (pEas->lock != KEST_EAS_LOCK_WRITE) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    return KEST_GUARDED(-1, eas_write(pEas, szName, pData, cbData, position, flags, flush));
}

}  // namespace

extern "C" int KESTEASWrite(KEST_EAS *pEas, const char *szName, const void *pData, uint32_t cbData,
                            uint32_t position, int flags) noexcept {
    return checked_write(pEas, szName, pData, cbData, position, flags, true);
}

// The same write from position 0, without the fsync.
int kest::sdk::ea::eas_write_unsynced(KEST_EAS *eas, const char *name, const void *data, std::uint32_t size,
                                      int flags) {
    return checked_write(eas, name, data, size, 0, flags, false);
}
