// The attribute stream's table as KESTEASOpen reads it, shared by the
// handles of one stream, and the process's index of tables by file. Not
// installed.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kestea.h"
#include "kestfresh.hpp"

namespace kest::sdk::ea {

// One stream's table, made in one allocation: the entries, a hash of their
// names and the table's bytes as read, which the names point into. Never
// changed once made; freed with its last reference.
struct EasTable {
    mutable std::atomic<int> refs;
    KEST_EAS_HEADER header;
    KEST_EAS_ENTRY *entries;  // header.attrCount of them
    std::uint32_t *slots;     // entry index + 1, 0 free
    std::uint32_t mask;
    const unsigned char *bytes;
    std::size_t nbytes;
    std::size_t footprint;  // bytes allocated
    // The file's status when it was read, and whether that read may be
    // trusted while the status stays.
    kest::FileStamp stamp;
    bool trusted;

    // The last entry of that name, or -1.
    int find(const char *name) const;
};

void table_release(const EasTable *t);

// What KESTEASOpen hands out: the public record first, so the caller's
// pointer is this record's.
struct EasHandle {
    KEST_EAS pub;
    // The table the names point into (null for an empty stream). While
    // `shared`, pub.entries is the table's own and must not be changed.
    const EasTable *table;
    bool shared;
};
static_assert(offsetof(EasHandle, pub) == 0);

inline EasHandle *handle_of(KEST_EAS *eas) { return reinterpret_cast<EasHandle *>(eas); }
inline const EasHandle *handle_of(const KEST_EAS *eas) { return reinterpret_cast<const EasHandle *>(eas); }

// The table of the stream open at fd, a regular file whose status is st,
// taken after `before` by the index's clock: from the index when it may be
// trusted, else read whole and checked. One reference is the caller's. Null
// with the error set when the stream does not hold together.
const EasTable *table_for(int fd, const struct stat &st, const struct timespec &before);

// Before a handle's entries change: its own copy of them. 0, or -1 (memory).
int handle_unshare(KEST_EAS *eas);
// Whether a name of the handle's was allocated for it (not in its table).
bool handle_owns_name(const KEST_EAS *eas, const char *name);
// The last entry named so, or -1.
int handle_find(const KEST_EAS *eas, const char *name);

// A writer, under its write lock, has changed the stream at fd: what the
// index holds of it is dropped.
void index_forget(int fd);

// The status and clock the index is judged by.
int index_status(int fd, struct stat *st);
struct timespec index_now();

namespace test {
// Replaces the descriptor status and the clock of the index (nullptr: the
// system's again), and empties it.
void set_index_seams(int (*status)(int fd, struct stat *st), struct timespec (*now)());
// How many tables the index holds.
std::size_t index_size();
}  // namespace test

}  // namespace kest::sdk::ea
