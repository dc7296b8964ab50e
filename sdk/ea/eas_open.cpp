/*
 * Opens a handle on an attribute stream. It allocates an EasHandle, takes the requested lock, then
 * reads the stream. An empty stream gets a new header and five free entries. Otherwise table_for
 * supplies a checked table, whose entries the handle shares until it changes them. Any failure
 * after the lock closes the handle and keeps the error first recorded.
 */
#include <new>

#include "ea_internal.h"
#include "eas_index.h"
#include "kesterrorkeep.hpp"
#include "kestguard.hpp"
#include "kestmem.hpp"

using namespace kest::sdk::ea;

namespace {

// The handle takes the table's entries as they are: nothing is copied
// until it changes them.
int take_table(KEST_EAS *eas, const EasTable *t) {
    EasHandle *hd = handle_of(eas);
    eas->header = t->header;
    if (t->header.attrCount == 0) {
        table_release(t);
        // An empty table is released at once. The handle keeps no table and gets five entries of
        // its own.
        return KESTEASAllocEntry(eas, 5);
    }
    hd->table = t;
    hd->shared = true;
    eas->entries = t->entries;
    eas->capacity = t->header.attrCount;
    return 0;
}

int read_stream(KEST_EAS *eas) {
    const int fd = eas->fd;
    // The clock is read before the status, so stamp_settled can tell whether the file changed
    // within a tick of the read.
    const struct timespec before = index_now();
    struct stat st;
    if (index_status(fd, &st) != 0) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    off_t size = st.st_size;
    // A stream that is not a regular file has its size taken by seeking to its end.
    if (!S_ISREG(st.st_mode) && (size = ::lseek(fd, 0, SEEK_END)) < 0) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    if (size == 0) {
        new_header(eas->header);
        return KESTEASAllocEntry(eas, 5);
    }
    if (!S_ISREG(st.st_mode)) {
        // Only a regular file is known by its status; anything else is read.
        st.st_size = size;
        // Setting both times to before makes its stamp one that cannot count as settled.
        st.st_mtim = st.st_ctim = before;
    }
    const EasTable *t = table_for(fd, st, before);
    return t ? take_table(eas, t) : -1;
}

KEST_EAS *eas_open(int fd, int lockType) {
    void *raw = kest::core::mem_calloc(1, sizeof(EasHandle));
    if (!raw) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    KEST_EAS *eas = &(new (raw) EasHandle{})->pub;
    eas->fd = fd;
    eas->lock = KEST_EAS_LOCK_NONE;
    if (KESTEASLockSet(eas, lockType) != 0) {
        // On a failed lock nothing is held yet, so the raw block is freed without closing.
        kest::core::mem_free(raw);
        return nullptr;
    }
    if (read_stream(eas) != 0) {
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
