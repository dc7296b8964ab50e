#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "kestguard.hpp"
#include "kestlog1_internal.h"

namespace {

using namespace kest::sdk::kestlog1;

constexpr std::int64_t kFirst = KEST_LOG_FIRST;

// One append on a locked ring of limit bytes.
class Appender {
public:
    // may_salvage: a damaged record at the head is reported (damaged())
    // instead of failing the append, so that the caller can mend the ring.
    Appender(int fd, std::int64_t limit, bool may_salvage) : fd_(fd), limit_(limit), may_salvage_(may_salvage) {}

    bool damaged() const { return damaged_; }

    bool run(const unsigned char *rec, std::int64_t len, std::int64_t head, std::int64_t tail) {
        head_ = head;
        tail_ = tail;
        end_ = KESTLogEndOffsetGet(fd_);
        if (end_ < 0) return false;
        // The records are checked from head to tail on every append, not
        // only where one must go: a record appended behind damage would lie
        // where no reader walking from the head arrives.
        const bool whole = head_ == tail_ || ring_whole(fd_, head_, tail_);
        if (!whole && report_damage()) return false;
        if (tail_ < head_ && !make_room_wrapped(len)) return false;
        if (tail_ >= head_ && !make_room_flat(len)) return false;
        if (KESTLogWriteByte(fd_, tail_, rec, static_cast<int>(len)) != 0) {
            KEST_LOG_BARE(LOG_ERR, "sdk/kestlog1 : line %d", __LINE__);
            return false;
        }
        return KESTLogTailSet(fd_, static_cast<std::uint32_t>(tail_ + len)) == 0;
    }

private:
    bool report_damage() {
        damaged_ = may_salvage_;
        return damaged_;
    }

    bool store_head() {
        if (KESTLogHeadSet(fd_, static_cast<std::uint32_t>(head_)) == 0) return true;
        KEST_LOG_BARE(LOG_ERR, "sdk/kestlog1 : line %d", __LINE__);
        return false;
    }

    // Records run from head to tail. Either the record fits at tail, or
    // the ring wraps: an end marker at tail, and the oldest records go
    // until the record fits at 16 with room to spare, so that tail < head
    // tells the ring is wrapped.
    bool make_room_flat(std::int64_t len) {
        if (tail_ + len + kMarker <= limit_) return true;
        if (!end_mark()) return false;
        while (head_ <= kFirst + len && head_ < tail_) {
            const std::uint32_t n = record_at(fd_, head_, tail_);
            if (n == 0) {
                if (report_damage()) return false;
                KEST_LOG_BARE(LOG_ERR, "sdk/kestlog1 : line %d", __LINE__);
                KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
                return false;
            }
            head_ += n;
            if (head_ < tail_ && !store_head()) return false;
        }
        // Everything dropped: an empty ring.
        if (head_ >= tail_) head_ = kFirst;
        if (!store_head()) return false;
        tail_ = kFirst;
        return true;
    }

    // Records run from head to the end marker, then from 16 to tail. The
    // oldest go until the record fits between tail and head; past the end
    // marker the ring is flat again, from 16.
    bool make_room_wrapped(std::int64_t len) {
        // The stored head always names a record: a zero length there is
        // damage, not the end marker.
        for (bool first = true; tail_ + len >= head_; first = false) {
            const std::uint32_t n = length_at(fd_, head_);
            if (n == 0 && first && report_damage()) return false;
            if (n == 0) {
                if (tail_ > kFirst && record_at(fd_, kFirst, tail_) == 0) {
                    if (report_damage()) return false;
                    KEST_LOG_BARE(LOG_ERR, "sdk/kestlog1 : lline %d", 162);
                    KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
                    return false;
                }
                head_ = kFirst;
                return store_head();
            }
            if (record_at(fd_, head_, end_) == 0) {
                if (report_damage()) return false;
                KEST_LOG_BARE(LOG_ERR, "sdk/kestlog1 : line %d", __LINE__);
                KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
                return false;
            }
            head_ += n;
            if (!store_head()) return false;
        }
        return true;
    }

    // Where the ring ends before its limit: a zero length, or the end of
    // the file when not even that fits.
    bool end_mark() {
        const std::uint16_t zero = 0;
        if (tail_ + kMarker <= limit_) {
            if (KESTLogWriteByte(fd_, tail_, &zero, sizeof zero) == 0) return true;
        } else if (::ftruncate(fd_, tail_) == 0) {
            return true;
        }
        KEST_LOG_BARE(LOG_ERR, "sdk/kestlog1 : line %d", __LINE__);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }

    int fd_;
    std::int64_t limit_;
    bool may_salvage_, damaged_ = false;
    std::int64_t head_ = kFirst, tail_ = kFirst, end_ = 0;
};

enum class Positions { kRead, kFailed, kOutside };

// Head and tail as stored; kOutside when they point past the end of the
// file (a ring cut short); an empty ring when they point into its header.
Positions positions(int fd, std::int64_t &head, std::int64_t &tail) {
    if (KESTLogHeaderCheck(fd) != 0) return Positions::kFailed;
    head = KESTLogHeadGet(fd);
    tail = KESTLogTailGet(fd);
    const std::int64_t end = KESTLogEndOffsetGet(fd);
    if (head >= kFirst && tail >= kFirst && (head > end || tail > end)) return Positions::kOutside;
    if (head < kFirst || tail < kFirst || head > end || tail > end) {
        head = tail = kFirst;
        return KESTLogHeadSet(fd, KEST_LOG_FIRST) == 0 && KESTLogTailSet(fd, KEST_LOG_FIRST) == 0 ? Positions::kRead
                                                                                                  : Positions::kFailed;
    }
    return Positions::kRead;
}

int append(const char *path, std::uint32_t limit, int level, std::uint32_t code, const char *s1, const char *s2,
           const char *s3, const char *s4) {
    KEST_CHECK_PTR(path, -1);
    // The header, the smallest record and an end marker.
    KEST_CHECK_ARG(limit >= KEST_LOG_FIRST + kFixed + kMarker, -1);
    std::vector<unsigned char> rec(kMaxRecord);
    const int len = KESTLogRecordBuild(level, code, s1, s2, s3, s4, rec.data(),
                                       static_cast<int>(std::min<std::int64_t>(kMaxRecord, limit - kFirst - kMarker)));
    if (len < 0) return -1;

    // A damaged ring is mended once: rewritten with every whole record it
    // still holds (the shrink's walk), then taken afresh.
    bool cut = false, salvaged = false;
    for (;;) {
        auto ring = ring_open_locked(path, Access::kWrite);
        if (!ring) return -1;
        const int fd = ring->fd.get();
        std::int64_t head = 0, tail = 0;
        const Positions read = positions(fd, head, tail);
        if (read == Positions::kOutside && !salvaged) {
            salvaged = true;
            if (shrink_locked(*ring, path, 0) == 0) continue;
        }
        if (read != Positions::kRead) {
            KEST_LOG_BARE(LOG_ERR, "sdk/kestlog1 : line %d", __LINE__);
            return -1;
        }
        // A ring longer than its limit (the limit was lowered) is cut to it
        // first, then taken afresh; positions a cut could not bring within
        // the limit leave an empty ring.
        const std::int64_t end = KESTLogEndOffsetGet(fd);
        if (!cut && end > limit) {
            cut = true;
            if (shrink_locked(*ring, path, static_cast<std::uint32_t>(end - limit)) == 0) continue;
        }
        if (head > limit || tail > limit) {
            head = tail = kFirst;
            if (KESTLogHeadSet(fd, KEST_LOG_FIRST) != 0 || KESTLogTailSet(fd, KEST_LOG_FIRST) != 0) return -1;
        }
        Appender appender(fd, limit, !salvaged);
        if (!appender.run(rec.data(), len, head, tail)) {
            if (appender.damaged()) {
                salvaged = true;
                if (shrink_locked(*ring, path, 0) == 0) continue;
            }
            ::flock(fd, LOCK_UN);
            return -1;
        }
        ::flock(fd, LOCK_UN);
        if (::fchmod(fd, 0600) != 0) {
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
        return 0;
    }
}

}  // namespace

extern "C" int KESTLogAppend(const char *szPath, uint32_t cbLimit, int level, uint32_t code, const char *s1,
                             const char *s2, const char *s3, const char *s4) noexcept {
    return KEST_GUARDED(-1, append(szPath, cbLimit, level, code, s1, s2, s3, s4));
}
