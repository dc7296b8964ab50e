// The version-1 operations of a pool store: every scan starts at the first
// record and stops once it has passed the live count's live records.
#include <unistd.h>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

// Records follow one another from kPoolRecordStart: slot 2 starts at kPoolRecordStart plus twice
// the record size.
off_t record_at(std::uint32_t i) { return kPoolRecordStart + static_cast<off_t>(sizeof(PoolRecordDisk)) * i; }

bool pread_exact(int fd, std::uint8_t *p, std::size_t n, off_t at) {
    return kest::read_all_at(fd, p, n, at) == static_cast<ssize_t>(n);
}

// The field is zeroed and at most FIELD-1 bytes are copied, so it always ends in NUL; longer
// strings are cut.
void field_of(std::uint8_t *dst, const char *s) {
    std::memset(dst, 0, KEST_POOL_META_FIELD);
    std::memcpy(dst, s, ::strnlen(s, KEST_POOL_META_FIELD - 1));
}

// Scans the store; false (after a log line) when a record cannot be read.
bool scan(POOL_META *m, const std::function<bool(std::uint32_t, const PoolRecord &)> &visit) {
    // pool_scan reads each record through this callback and hands it to visit. A short pread ends
    // the scan as kReadFailed, and visit returning false ends it early.
    const ScanEnd end = pool_scan(
        m->header.count, [&](std::uint32_t i, std::uint8_t *bytes) {
            return pread_exact(m->fd, bytes, sizeof(PoolRecordDisk), record_at(i));
        },
        visit);
    if (end == ScanEnd::kReadFailed) {
        KEST_LOG_ERR("failed to read meta from %s ", m->szPath);
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return false;
    }
    return true;
}

bool header_write(POOL_META *m) {
    // The header sits at offset 0 and HeaderSet writes at the current offset, so the seek must
    // come first and land exactly at 0.
    if (::lseek(m->fd, 0, SEEK_SET) != 0 || KESTSpacePoolMetaHeaderSet(m) != 0) {
        KEST_LOG_ERR("failed to set meta header");
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

// An open store and every argument given.
bool usable(POOL_META *m, bool given = true) {
    // given carries each operation's own argument checks, so every one of them fails the same way.
    if (m && m->fd >= 0 && given) return true;
    KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    return false;
}

int v1_add(POOL_META *m, const char *key, const char *value) {
    if (!usable(m, key && value)) return -1;
    // Every live record is looked at before anything is written: a key
    // stored past the first free slot is still the key.
    bool dup = false;
    std::optional<std::uint32_t> free_slot;
    std::uint32_t end = 0;
    if (!scan(m, [&](std::uint32_t i, const PoolRecord &r) {
            // end finishes one past the last record visited, which is the append position when no
            // free slot was seen.
            end = i + 1;
            if (!r.live()) {
                // The first dead slot is reused: with slot 1 dead before live slot 2, the new
                // record goes into slot 1.
                if (!free_slot) free_slot = i;
            } else if (r.key == key) {
                dup = true;
                return false;
            }
            return true;
        }))
        return -1;
    // An existing key is refused and nothing is written.
    if (dup) {
        KEST_SET_ERROR(KLIB_ERR_EXISTS);
        return -1;
    }
    std::uint8_t bytes[sizeof(PoolRecordDisk)];
    field_of(bytes, key);
    field_of(bytes + KEST_POOL_META_FIELD, value);
    if (!kest::write_whole_at(m->fd, bytes, sizeof bytes, record_at(free_slot.value_or(end)))) {
        KEST_LOG_ERR("failed to write meta (%s,%s)", key, value);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    // The new record is live, so the live count grows and the header is rewritten with it.
    ++m->header.count;
    return header_write(m) ? 0 : -1;
}

int v1_get(POOL_META *m, const char *key, char *out, int size, bool by_value) {
    if (!usable(m, key && out && size >= 1)) return -1;
    int found = 0;
    if (!scan(m, [&](std::uint32_t, const PoolRecord &r) {
            // by_value swaps the roles: it matches the value and returns the key. The first live
            // match wins, its output is cut to size, and the result is 1 when found and 0 when
            // not.
            if (!r.live() || (by_value ? r.value : r.key) != key) return true;
            std::snprintf(out, static_cast<std::size_t>(size), "%s", (by_value ? r.key : r.value).c_str());
            found = 1;
            return false;
        }))
        return -1;
    return found;
}

int v1_update(POOL_META *m, const char *key, const char *value) {
    if (!usable(m, key && value)) return -1;
    std::optional<std::uint32_t> at;
    if (!scan(m, [&](std::uint32_t i, const PoolRecord &r) {
            if (!r.live() || r.key != key) return true;
            at = i;
            return false;
        }))
        return -1;
    // An absent key is not an error: the call returns 0 and writes nothing.
    if (!at) return 0;
    std::uint8_t bytes[KEST_POOL_META_FIELD];
    field_of(bytes, value);
    // Only the value field, which follows the key field, is rewritten; the live count is
    // unchanged, so the header is left alone.
    if (!kest::write_whole_at(m->fd, bytes, sizeof bytes, record_at(*at) + KEST_POOL_META_FIELD)) {
        KEST_LOG_ERR("failed to write meta (%s,%s)", key, value);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}

int v1_delete(POOL_META *m, const char *key) {
    if (!usable(m, key)) return -1;
    std::optional<std::uint32_t> at;
    if (!scan(m, [&](std::uint32_t i, const PoolRecord &r) {
            if (!r.live() || r.key != key) return true;
            at = i;
            return false;
        }))
        return -1;
    if (!at) return 0;
    std::uint8_t bytes[KEST_POOL_META_FIELD];
    // The key field takes the deleted marker, and the value bytes stay as they were.
    field_of(bytes, KEST_POOL_META_DELETED);
    if (!kest::write_whole_at(m->fd, bytes, sizeof bytes, record_at(*at))) {
        KEST_LOG_ERR("failed to delete meta (%s)", key);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    // There is one fewer live record, and the header is rewritten so that scans stop after the
    // right number of live records.
    --m->header.count;
    return header_write(m) ? 1 : -1;
}

int v1_enum(POOL_META *m, KLIB_SZ_HASH **hash) {
    if (!usable(m, hash && *hash)) return -1;
    bool ok = true;
    if (!scan(m, [&](std::uint32_t, const PoolRecord &r) {
            // ok turning false ends the scan at the first hash failure and makes the result -1.
            if (r.live() && KLIBCSzHashSetValue(hash, r.key.c_str(), r.value.c_str()) < 0) ok = false;
            return ok;
        }))
        return -1;
    return ok ? 0 : -1;
}

}  // namespace

extern "C" int PoolMetaV1Add(POOL_META *pMeta, const char *szKey, const char *szValue) noexcept {
    return KEST_GUARDED(-1, v1_add(pMeta, szKey, szValue));
}
// Get and KeyGet share v1_get and differ only in by_value.
extern "C" int PoolMetaV1Get(POOL_META *pMeta, const char *szKey, char *szOut, int cbOut) noexcept {
    return KEST_GUARDED(-1, v1_get(pMeta, szKey, szOut, cbOut, false));
}
extern "C" int PoolMetaV1KeyGet(POOL_META *pMeta, const char *szValue, char *szOut, int cbOut) noexcept {
    return KEST_GUARDED(-1, v1_get(pMeta, szValue, szOut, cbOut, true));
}
extern "C" int PoolMetaV1Update(POOL_META *pMeta, const char *szKey, const char *szValue) noexcept {
    return KEST_GUARDED(-1, v1_update(pMeta, szKey, szValue));
}
extern "C" int PoolMetaV1Delete(POOL_META *pMeta, const char *szKey) noexcept {
    return KEST_GUARDED(-1, v1_delete(pMeta, szKey));
}
extern "C" int PoolMetaV1Enum(POOL_META *pMeta, KLIB_SZ_HASH **ppHash) noexcept {
    return KEST_GUARDED(-1, v1_enum(pMeta, ppHash));
}
