#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "ea_internal.h"
#include "kesterrorkeep.hpp"
#include "kestguard.hpp"
#include "kestmem.hpp"

using namespace kest::sdk::ea;

namespace {

// Streams are written by clients: every size and offset is checked before
// it is used. A stream that does not hold together is a format error.
int read_stream(KEST_EAS *eas, off_t fileSize) {
    unsigned char head[kEasHeaderSize];
    if (read_at(eas->fd, head, sizeof head, 0) != sizeof head) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    KEST_EAS_HEADER &h = eas->header;
    decode_header(head, h);
    const std::uint64_t dataEnd = std::uint64_t{h.dataStart} + h.dataLength;
    if (h.dataStart < kEasHeaderSize || dataEnd > static_cast<std::uint64_t>(fileSize)) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    const int count = h.attrCount;
    if (KESTEASAllocEntry(eas, count ? count : 5) != 0) return -1;
    if (count == 0) return 0;
    // The whole table in one read: everything between the header and the data.
    std::vector<unsigned char> table(h.dataStart - kEasHeaderSize);
    if (read_at(eas->fd, table.data(), table.size(), kEasHeaderSize) != table.size()) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (table.size() - at < sizeof(EasEntryDisk)) {
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            return -1;
        }
        EasEntryDisk d;
        std::memcpy(&d, table.data() + at, sizeof d);
        KEST_EAS_ENTRY &e = eas->entries[i];
        e.offset = get_be32(d.offset);
        e.length = get_be32(d.length);
        e.flags = get_be16(d.flags);
        e.nameLen = d.nameLen[0];
        const std::size_t size = entry_size(e.nameLen);
        const unsigned char *name = table.data() + at + sizeof d;
        if (e.nameLen == 0 || table.size() - at < size || !std::memchr(name, 0, e.nameLen) ||
            e.offset < h.dataStart || std::uint64_t{e.offset} + e.length > dataEnd) {
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            return -1;
        }
        e.name = static_cast<char *>(kest::core::mem_alloc(e.nameLen + 1u));
        if (!e.name) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        std::memcpy(e.name, name, e.nameLen);
        e.name[e.nameLen] = '\0';
        at += size;
    }
    // Values may not overlap: moving one would move another's bytes.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    spans.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) spans.emplace_back(eas->entries[i].offset, eas->entries[i].length);
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < std::uint64_t{spans[i - 1].first} + spans[i - 1].second) {
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            return -1;
        }
    }
    return 0;
}

KEST_EAS *eas_open(int fd, int lockType) {
    KEST_EAS *eas = static_cast<KEST_EAS *>(kest::core::mem_calloc(1, sizeof(KEST_EAS)));
    if (!eas) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    eas->fd = fd;
    eas->lock = KEST_EAS_LOCK_NONE;
    if (KESTEASLockSet(eas, lockType) != 0) {
        kest::core::mem_free(eas);
        return nullptr;
    }
    int rc;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        rc = -1;
    } else if (size == 0) {
        new_header(eas->header);
        rc = KESTEASAllocEntry(eas, 5);
    } else {
        rc = read_stream(eas, size);
    }
    if (rc != 0) {
        // The error already recorded is the one the caller sees.
        const kest::diag::ErrorStateKeep keep;
        KESTEASClose(eas);
        return nullptr;
    }
    return eas;
}

}  // namespace

extern "C" KEST_EAS *KESTEASOpen(int fd, int lockType) noexcept {
    if (fd < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    return KEST_GUARDED(nullptr, eas_open(fd, lockType));
}
