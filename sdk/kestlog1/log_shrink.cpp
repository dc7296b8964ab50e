#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <utility>
#include <vector>

#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "kestfd.hpp"
#include "kestlog1_internal.h"
#include "kestrewrite.hpp"
#include "kesttree.hpp"

namespace kest::sdk::kestlog1 {

namespace {

constexpr std::int64_t kFirst = KEST_LOG_FIRST;

// The length of a whole record at `at` in the bytes, ending by end; 0 when
// none lies there (the same rule as record_at, on a copy in memory).
std::uint32_t record_in(const std::string &b, std::int64_t at, std::int64_t end) {
    KEST_LOG_RECORD r{};
    if (at < kFirst || at + kFixed > end) return 0;
    std::memcpy(&r, b.data() + at, sizeof r);
    std::uint32_t strings = r.cbProgram + r.cbUser;
    for (std::uint16_t n : r.cbArg) strings += n;
    if (r.length != kFixed + strings || at + r.length > end) return 0;
    return r.length;
}

struct Walk {
    std::vector<std::pair<std::int64_t, std::uint32_t>> records;  // oldest first
    std::int64_t skipped = 0;  // bytes of damaged spans passed over
};

// The records of [at, end): a span where no whole record lies is passed
// over to the next offset where one does. A run that may end early (the
// wrapped part before the end marker) stops at a zero length after its
// first record.
void walk_run(const std::string &b, std::int64_t at, std::int64_t end, bool to_marker, Walk &w) {
    // The stored head always names a record, never the marker.
    const std::int64_t start = at;
    while (at < end) {
        if (const std::uint32_t n = record_in(b, at, end)) {
            w.records.emplace_back(at, n);
            at += n;
            continue;
        }
        if (to_marker && at > start && (at + kMarker > end || (b[at] == 0 && b[at + 1] == 0))) return;
        std::int64_t next = at + 1;
        while (next < end && record_in(b, next, end) == 0) ++next;
        w.skipped += next - at;
        at = next;
    }
}

// Every whole record of the ring in ring order. Positions outside the file
// (a ring cut short) keep what still lies within it. A flat ring's records
// start at 16: when its head names none (or lies past the file), they are
// walked from there.
Walk walk_ring(const std::string &b, std::int64_t head, std::int64_t tail) {
    Walk w;
    const std::int64_t end = static_cast<std::int64_t>(b.size());
    if (head < kFirst || tail < kFirst) return w;
    if (tail < head) {
        if (head < end) walk_run(b, head, end, true, w);
        else w.skipped += head - end;
        walk_run(b, kFirst, std::min(tail, end), false, w);
    } else {
        const std::int64_t last = std::min(tail, end);
        if (head >= end || (head < last && record_in(b, head, last) == 0)) head = kFirst;
        walk_run(b, head, last, false, w);
    }
    if (tail > end) w.skipped += tail - end;
    return w;
}

bool read_log(int fd, std::string &b) {
    const std::int64_t end = KESTLogEndOffsetGet(fd);
    if (end < 0) return false;
    // The ring's positions are 32-bit: a longer file is no ring, and is not
    // read into memory.
    if (end > std::int64_t{UINT32_MAX}) {
        KEST_SET_ERROR(KLIB_ERR_FORMAT_FAILED);
        return false;
    }
    b.resize(static_cast<std::size_t>(end));
    if (kest::read_all_at(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return false;
    }
    return true;
}

}  // namespace

bool ring_whole(int fd, std::int64_t head, std::int64_t tail) {
    std::string b;
    if (!read_log(fd, b)) return true;
    Walk w;
    const std::int64_t end = static_cast<std::int64_t>(b.size());
    if (head >= end || tail > end) return false;
    if (tail < head) {
        walk_run(b, head, end, true, w);
        walk_run(b, kFirst, tail, false, w);
    } else {
        // A record across the tail is skipped as damage up to it.
        walk_run(b, head, tail, false, w);
    }
    return w.skipped == 0;
}

int shrink_locked(const LockedRing &ring, const char *path, std::uint32_t excess) {
    const int fd = ring.fd.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    std::string b;
    if (!read_log(fd, b)) return -1;
    std::int64_t head = kFirst, tail = kFirst;
    if (b.size() >= sizeof(KEST_LOG_HEADER)) {
        head = KESTLogHeadGet(fd);
        tail = KESTLogTailGet(fd);
    }
    const Walk w = walk_ring(b, head, tail);
    // A damaged span costs what it held, never the records around it.
    if (w.skipped > 0)
        KEST_LOG_BARE(LOG_ERR, "sdk/kestlog1 : %s: %lld damaged bytes skipped", path, static_cast<long long>(w.skipped));

    // The oldest records go until the excess is gone.
    std::size_t first = 0;
    for (std::int64_t dropped = 0; dropped < excess && first < w.records.size(); ++first)
        dropped += w.records[first].second;

    std::string out(sizeof(KEST_LOG_HEADER), '\0');
    for (std::size_t i = first; i < w.records.size(); ++i) out.append(b, w.records[i].first, w.records[i].second);
    const KEST_LOG_HEADER fresh{{'K', 'E', 'S', 'T'}, 0, KEST_LOG_FIRST, static_cast<std::uint32_t>(out.size())};
    std::memcpy(out.data(), &fresh, sizeof fresh);

    // Through the folder held since the open: a name on the way re-pointed
    // since then leads nowhere else.
    const std::string held = kest::tree::fd_path(ring.dir.get()) + "/" + ring.name;
    const auto status = kest::atomic_rewrite(held.c_str(), kest::RewriteOwner::given(st.st_uid, st.st_gid, 0600),
                                             [&](FILE *f) { return std::fwrite(out.data(), 1, out.size(), f) == out.size(); });
    if (!status.replaced()) {
        KEST_LOG_BARE(LOG_ERR, "sdk/kestlog1 : line %d", __LINE__);
        KEST_SET_ERROR(status.step == kest::RewriteStep::kRename ? KLIB_ERR_RENAME_FAILED : KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return status.ok() ? 0 : (KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED), -1);
}

}  // namespace kest::sdk::kestlog1

namespace {

int shrink(std::uint32_t excess, const char *path) {
    KEST_CHECK_PTR(path, -1);
    struct stat st {};
    if (::stat(path, &st) != 0) {
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    auto ring = kest::sdk::kestlog1::ring_open_locked(path, kest::sdk::kestlog1::Access::kRead);
    if (!ring) return -1;
    return kest::sdk::kestlog1::shrink_locked(*ring, path, excess);
}

}  // namespace

extern "C" int KESTLogShrink(uint32_t cbExcess, const char *szPath) noexcept {
    return KEST_GUARDED(-1, shrink(cbExcess, szPath));
}
