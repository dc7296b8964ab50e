/*
 * Decides whether what was read of a file may be reused. fresh_now takes the realtime clock before
 * the status is read, and file_stamp records what that status says. same_stamp compares two
 * records. stamp_settled requires the file's ctime to lie more than one coarse clock tick before
 * the read.
 */
#include <time.h>

#include "kestfresh.hpp"

namespace kest {

namespace {

long long ns_of(const struct timespec &t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

long long tick_ns() {
    static const long long tick = [] {
        struct timespec r {};
        // Falls back to 10 ms when the resolution cannot be read or is not positive; the value is
        // computed once per process.
        if (::clock_getres(CLOCK_REALTIME_COARSE, &r) != 0 || ns_of(r) <= 0) return 10000000LL;
        return ns_of(r);
    }();
    return tick;
}

}  // namespace

struct timespec fresh_now() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

FileStamp file_stamp(const struct stat &st) {
    FileStamp s;
    s.present = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

bool same_stamp(const FileStamp &a, const FileStamp &b) {
    if (a.present != b.present) return false;
    // Two absent files count as the same stamp.
    if (!a.present) return true;
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && same_time(a.mtime, b.mtime) &&
           same_time(a.ctime, b.ctime);
}

bool stamp_settled(const struct stat &st, const struct timespec &before) {
    const bool wholeSeconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    // Whole-second stamps add two seconds, so with a 4 ms tick the ctime must be more than 2.004 s
    // older than the read.
    const long long granularity = tick_ns() + (wholeSeconds ? 2000000000LL : 0);
    return ns_of(before) - ns_of(st.st_ctim) > granularity;
}

}  // namespace kest
