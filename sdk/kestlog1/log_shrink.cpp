#include <sys/stat.h>

#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "kestlog1_internal.h"
#include "kestrewrite.hpp"

namespace kest::sdk::kestlog1 {

namespace {

constexpr std::int64_t kFirst = KEST_LOG_FIRST;

// Appends the record at offset of n bytes; false when it cannot be read.
bool take(int fd, std::int64_t at, std::uint32_t n, std::string &out) {
    const std::size_t was = out.size();
    out.resize(was + n);
    if (KESTLogReadByte(fd, at, out.data() + was, static_cast<int>(n)) == 0) return true;
    out.resize(was);
    return false;
}

// Copies the records from at up to (not past) end; returns where it stopped.
void copy_run(int fd, std::int64_t at, std::int64_t end, std::string &out) {
    while (at < end) {
        const std::uint32_t n = record_at(fd, at, end);
        if (n == 0 || !take(fd, at, n, out)) return;
        at += n;
    }
}

}  // namespace

int shrink_locked(int fd, const char *path, std::uint32_t excess) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    const std::int64_t end = KESTLogEndOffsetGet(fd);
    if (end < 0) return -1;
    std::int64_t head = KESTLogHeadGet(fd), tail = KESTLogTailGet(fd);
    if (head < kFirst || tail < kFirst || head > end || tail > end) head = tail = kFirst;
    bool wrapped = tail < head;

    // The oldest records go until the excess is gone.
    for (std::int64_t skipped = 0; skipped < excess;) {
        std::uint32_t n = record_at(fd, head, wrapped ? end : tail);
        if (!wrapped) {
            if (n == 0) break;
        } else if (n == 0) {
            // The end marker: on from the start of the file.
            wrapped = false;
            head = kFirst;
            n = record_at(fd, head, tail);
            if (n == 0) break;
        }
        head += n;
        skipped += n;
    }

    std::string out(sizeof(KEST_LOG_HEADER), '\0');
    if (wrapped) {
        for (std::int64_t at = head;;) {
            const std::uint32_t n = record_at(fd, at, end);
            if (n == 0 || !take(fd, at, n, out)) break;
            at += n;
        }
        copy_run(fd, kFirst, tail, out);
    } else {
        copy_run(fd, head, tail, out);
    }
    const KEST_LOG_HEADER fresh{{'K', 'E', 'S', 'T'}, 0, KEST_LOG_FIRST, static_cast<std::uint32_t>(out.size())};
    std::memcpy(out.data(), &fresh, sizeof fresh);

    const auto status = kest::atomic_rewrite(path, kest::RewriteOwner::given(st.st_uid, st.st_gid, 0600),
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
    return kest::sdk::kestlog1::shrink_locked(ring->fd.get(), path, excess);
}

}  // namespace

extern "C" int KESTLogShrink(uint32_t cbExcess, const char *szPath) noexcept {
    return KEST_GUARDED(-1, shrink(cbExcess, szPath));
}
