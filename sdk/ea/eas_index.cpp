/*
 * Reads an attribute stream's header and entry table into one unchanging EasTable, and keeps a
 * process-wide index of such tables keyed by device and inode. table_for looks in the index first.
 * On a miss, read_table checks the stream and builds a hash of the names, and the table is indexed
 * only when the file's status had settled before the read began. Tables are reference counted: the
 * index holds one reference and each handle another, and table_release frees the block with the
 * last. A handle shares its table's entries until handle_unshare copies them, and index_forget
 * drops a table after a writer changed its stream.
 */
#include "eas_index.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "ea_internal.h"
#include "kestfresh.hpp"
#include "kestmem.hpp"

namespace kest::sdk::ea {

using kest::file_stamp;
using kest::same_stamp;
using kest::stamp_settled;

namespace {

// This is 32-bit FNV-1a over the name's bytes; the masked low bits pick the first slot to probe.
std::uint32_t name_hash(const char *s) {
    std::uint32_t h = 2166136261u;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

// Rounds n up to a multiple of 8, so 13 gives 16 and 16 stays 16. This keeps each part of a
// table's block 8-aligned.
std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

int system_status(int fd, struct stat *st) { return ::fstat(fd, st); }

// The status call and clock the index judges by; test::set_index_seams replaces them.
int (*g_status)(int, struct stat *) = system_status;
struct timespec (*g_now)() = kest::fresh_now;

// Tables of recently opened streams. A daemon touches many files: the
// index keeps the most recently used within these bounds.
constexpr std::size_t kMaxTables = 64;
// 64 MiB is the total footprint of all held tables.
constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

// Keeps tables from least to most recently used, holding one reference to each and at most one per
// device and inode, because put drops the earlier one. Every access goes under m_.
class Index {
public:
    ~Index() { clear(); }

    const EasTable *lookup(const struct stat &st) {
        std::lock_guard<std::mutex> hold(m_);
        for (std::size_t i = 0; i < tables_.size(); ++i) {
            const EasTable *t = tables_[i];
            if (t->stamp.dev != st.st_dev || t->stamp.ino != st.st_ino) continue;
            // A table found for the file but not trusted, or whose stamp no longer matches, is not
            // used. Null sends the caller to read the stream again, and put then replaces the
            // stale table.
            if (!t->trusted || !same_stamp(t->stamp, file_stamp(st))) return nullptr;
            // The caller's reference is taken under the mutex, so a concurrent put or drop cannot
            // free the table first.
            t->refs.fetch_add(1, std::memory_order_relaxed);
            // Most recently used last.
            std::rotate(tables_.begin() + static_cast<std::ptrdiff_t>(i),
                        tables_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tables_.end());
            return t;
        }
        return nullptr;
    }

    // Holds t (a reference of its own) in place of what there was of its file.
    void put(const EasTable *t) {
        // A table larger than the whole byte budget is not held, and the caller keeps only its own
        // reference.
        if (t->footprint > kMaxBytes) return;
        std::vector<const EasTable *> gone;
        {
            std::lock_guard<std::mutex> hold(m_);
            drop_locked(t->stamp.dev, t->stamp.ino, gone);
            t->refs.fetch_add(1, std::memory_order_relaxed);
            tables_.push_back(t);
            bytes_ += t->footprint;
            // Eviction starts at the front, the least recently used. t itself fits the byte bound,
            // so once it alone is left the loop stops, and it is never evicted here.
            while (tables_.size() > kMaxTables || bytes_ > kMaxBytes) {
                bytes_ -= tables_.front()->footprint;
                gone.push_back(tables_.front());
                tables_.erase(tables_.begin());
            }
        }
        // References are released after the mutex is let go, so no table is freed while the mutex
        // is held.
        for (const EasTable *g : gone) table_release(g);
    }

    void drop(dev_t dev, ino_t ino) {
        std::vector<const EasTable *> gone;
        {
            std::lock_guard<std::mutex> hold(m_);
            drop_locked(dev, ino, gone);
        }
        for (const EasTable *g : gone) table_release(g);
    }

    void clear() {
        std::vector<const EasTable *> gone;
        {
            std::lock_guard<std::mutex> hold(m_);
            gone.swap(tables_);
            bytes_ = 0;
        }
        for (const EasTable *g : gone) table_release(g);
    }

    std::size_t size() {
        std::lock_guard<std::mutex> hold(m_);
        return tables_.size();
    }

private:
    // Only the first match is removed, since put never leaves two tables for one file.
    void drop_locked(dev_t dev, ino_t ino, std::vector<const EasTable *> &gone) {
        for (auto it = tables_.begin(); it != tables_.end(); ++it) {
            if ((*it)->stamp.dev == dev && (*it)->stamp.ino == ino) {
                bytes_ -= (*it)->footprint;
                gone.push_back(*it);
                tables_.erase(it);
                return;
            }
        }
    }

    std::mutex m_;
    std::vector<const EasTable *> tables_;
    std::size_t bytes_ = 0;
};

Index &stream_index() {
    static Index i;
    return i;
}

EasTable *table_alloc(std::uint32_t count, std::size_t nbytes) {
    std::uint32_t nslots = 1;
    while (nslots < 2u * count) nslots <<= 1;
    const std::size_t atEntries = align8(sizeof(EasTable));
    const std::size_t atSlots = atEntries + align8(std::size_t{count} * sizeof(KEST_EAS_ENTRY));
    const std::size_t atBytes = atSlots + align8(std::size_t{nslots} * sizeof(std::uint32_t));
    // The block holds the table record, count entries, nslots slots, then nbytes of table bytes
    // and one spare byte.
    const std::size_t total = atBytes + nbytes + 1;
    auto *raw = static_cast<unsigned char *>(kest::core::mem_alloc(total));
    if (!raw) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *t = new (raw) EasTable{};
    t->refs.store(1, std::memory_order_relaxed);
    t->entries = reinterpret_cast<KEST_EAS_ENTRY *>(raw + atEntries);
    t->slots = reinterpret_cast<std::uint32_t *>(raw + atSlots);
    t->mask = nslots - 1;
    // A zero slot means free; a used slot holds the entry index + 1.
    std::memset(t->slots, 0, std::size_t{nslots} * sizeof(std::uint32_t));
    t->bytes = raw + atBytes;
    t->nbytes = nbytes;
    t->footprint = total;
    return t;
}

// Streams are written by clients: every size and offset is checked before
// it is used. A stream that does not hold together is a format error. One
// pass over the table: the names stay where they were read, the hash is
// filled as they come, and the values are checked against each other in
// the same pass while they come in the order of their offsets (as every
// stream written here is); only a table out of that order is sorted.
EasTable *read_table(int fd, off_t fileSize) {
    unsigned char head[kEasHeaderSize];
    if (read_at(fd, head, sizeof head, 0) != sizeof head) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return nullptr;
    }
    KEST_EAS_HEADER h;
    decode_header(head, h);
    // dataEnd is summed in 64 bits, so dataStart + dataLength cannot wrap.
    const std::uint64_t dataEnd = std::uint64_t{h.dataStart} + h.dataLength;
    if (h.dataStart < kEasHeaderSize || dataEnd > static_cast<std::uint64_t>(fileSize)) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return nullptr;
    }
    const std::uint32_t count = h.attrCount;
    // The table bytes run from the end of the header to dataStart; with no entries, none are read.
    const std::size_t nbytes = count ? h.dataStart - kEasHeaderSize : 0;
    EasTable *t = table_alloc(count, nbytes);
    if (!t) return nullptr;
    t->header = h;
    auto fail = [&](int code) -> EasTable * {
        KEST_SET_ERROR(code);
        table_release(t);
        return nullptr;
    };
    if (count == 0) return t;
    auto *table = const_cast<unsigned char *>(t->bytes);
    if (read_at(fd, table, nbytes, kEasHeaderSize) != nbytes) return fail(KLIB_ERR_READ_FAILED);
    table[nbytes] = 0;
    std::size_t at = 0;
    std::uint64_t valuesEnd = 0;
    bool inOrder = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Because at never passes nbytes, nbytes - at cannot wrap. Each entry's fixed part must
        // fit before its fields are read.
        if (nbytes - at < sizeof(EasEntryDisk)) return fail(KLIB_ERR_BAD_LINE_FORMAT);
        const unsigned char *d = table + at;
        KEST_EAS_ENTRY &e = t->entries[i];
        e.offset = get_be32(d);
        e.length = get_be32(d + 4);
        e.flags = get_be16(d + 8);
        e.nameLen = d[10];
        const std::size_t size = entry_size(e.nameLen);
        const unsigned char *name = d + sizeof(EasEntryDisk);
        // An entry is refused when its name is empty or has no NUL within nameLen, when it runs
        // past the table, or when its value lies outside the value area. For example, with
        // dataStart 200 and dataLength 100, offset 250 with length 60 ends at 310, past 300, and
        // fails.
        if (e.nameLen == 0 || nbytes - at < size || !std::memchr(name, 0, e.nameLen) || e.offset < h.dataStart ||
            std::uint64_t{e.offset} + e.length > dataEnd)
            return fail(KLIB_ERR_BAD_LINE_FORMAT);
        e.name = reinterpret_cast<char *>(const_cast<unsigned char *>(name));
        // inOrder holds while each value starts at or after the furthest end so far. Such values
        // cannot overlap, so the check below is skipped.
        if (e.offset < valuesEnd) inOrder = false;
        valuesEnd = std::max<std::uint64_t>(valuesEnd, std::uint64_t{e.offset} + e.length);
        // The last entry of a name is the one a search finds.
        for (std::uint32_t s = name_hash(e.name) & t->mask;; s = (s + 1) & t->mask) {
            const std::uint32_t held = t->slots[s];
            // Linear probing: a slot already holding the same name is overwritten with the newer
            // index, so duplicate names share one slot.
            if (held == 0 || std::strcmp(t->entries[held - 1].name, e.name) == 0) {
                t->slots[s] = i + 1;
                break;
            }
        }
        at += size;
    }
    if (!inOrder) {
        // Values may not overlap: moving one would move another's bytes.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
        spans.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) spans.emplace_back(t->entries[i].offset, t->entries[i].length);
        // The spans are sorted by offset, and each must start at or after the previous one's end.
        // For example, (100, 50) followed by (140, 10) fails, since 140 < 150.
        std::sort(spans.begin(), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i)
            if (spans[i].first < std::uint64_t{spans[i - 1].first} + spans[i - 1].second)
                return fail(KLIB_ERR_BAD_LINE_FORMAT);
    }
    return t;
}

}  // namespace

// The probe stops at a free slot (not found) or at the name. It always ends, because at least half
// the slots are free.
int EasTable::find(const char *name) const {
    if (header.attrCount == 0) return -1;
    for (std::uint32_t s = name_hash(name) & mask;; s = (s + 1) & mask) {
        const std::uint32_t held = slots[s];
        if (held == 0) return -1;
        if (std::strcmp(entries[held - 1].name, name) == 0) return static_cast<int>(held - 1);
    }
}

void table_release(const EasTable *t) {
    // Only the caller whose release takes the count from 1 to 0 destroys and frees the block. The
    // acq_rel ordering puts every earlier use of the table before that free.
    if (!t || t->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    auto *raw = const_cast<EasTable *>(t);
    raw->~EasTable();
    kest::core::mem_free(raw);
}

int index_status(int fd, struct stat *st) { return g_status(fd, st); }

const EasTable *table_for(int fd, const struct stat &st, const struct timespec &before) {
    // On a hit, the index has already added the caller's reference.
    if (const EasTable *t = stream_index().lookup(st)) return t;
    EasTable *t = read_table(fd, st.st_size);
    if (!t) {
        // A stream that fails to read also loses whatever the index held for its file.
        stream_index().drop(st.st_dev, st.st_ino);
        return nullptr;
    }
    t->stamp = file_stamp(st);
    // A change within a tick of the read could be followed by another that
    // leaves the same status: such a read is used once, and the stream
    // read again next time.
    t->trusted = stamp_settled(st, before);
    // The caller's reference is the count of 1 from table_alloc. put adds the index's own, and an
    // untrusted read replaces nothing but drops the older table.
    if (t->trusted)
        stream_index().put(t);
    else
        stream_index().drop(st.st_dev, st.st_ino);
    return t;
}

struct timespec index_now() { return g_now(); }

// Copies all capacity entries into a block of at least one entry. The copied names still point
// into the table, which the handle keeps referenced through hd->table.
int handle_unshare(KEST_EAS *eas) {
    EasHandle *hd = handle_of(eas);
    if (!hd->shared) return 0;
    const int n = eas->capacity;
    auto *own = static_cast<KEST_EAS_ENTRY *>(kest::core::mem_alloc(std::size_t(n ? n : 1) * sizeof(KEST_EAS_ENTRY)));
    if (!own) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (n) std::memcpy(own, eas->entries, std::size_t(n) * sizeof(KEST_EAS_ENTRY));
    eas->entries = own;
    hd->shared = false;
    return 0;
}

// A name outside [bytes, bytes + nbytes) was allocated for the handle. With no table, every
// non-null name is the handle's, and null is never owned.
bool handle_owns_name(const KEST_EAS *eas, const char *name) {
    const EasTable *t = handle_of(eas)->table;
    if (!name || !t) return name != nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    return p < t->bytes || p >= t->bytes + t->nbytes;
}

int handle_find(const KEST_EAS *eas, const char *name) {
    const EasHandle *hd = handle_of(eas);
    // While shared, the table's hash answers. An own copy is scanned from the last entry back, so
    // the last entry of a name is found just as the hash would find it, and cleared entries with a
    // null name are skipped.
    if (hd->shared) return hd->table->find(name);
    for (int i = eas->header.attrCount - 1; i >= 0; --i)
        if (eas->entries[i].name && std::strcmp(eas->entries[i].name, name) == 0) return i;
    return -1;
}

void index_forget(int fd) {
    struct stat st;
    // If the status cannot be taken, the index is left as it is.
    if (g_status(fd, &st) == 0) stream_index().drop(st.st_dev, st.st_ino);
}

namespace test {

void set_index_seams(int (*status)(int fd, struct stat *st), struct timespec (*now)()) {
    // Null restores the system functions, and the index is emptied so no table judged by the old
    // ones stays.
    g_status = status ? status : system_status;
    g_now = now ? now : kest::fresh_now;
    stream_index().clear();
}

std::size_t index_size() { return stream_index().size(); }

}  // namespace test

}  // namespace kest::sdk::ea
