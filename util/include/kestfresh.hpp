// Whether what a process read of a file others write may be used again
// without reading it anew: while the file's status stays what it was, and
// only when its last change lies far enough before the read that a later
// change could not leave the same status. A change within the file
// system's timestamp granularity of the read (the same tick) may be
// followed by another that keeps size, mtime and ctime alike.
#pragma once

#include <sys/stat.h>
#include <time.h>

namespace kest {

// The moment a read begins, by the clock the kernel stamps files from;
// taken before the status that goes with the read.
struct timespec fresh_now();

// What a file's status says of its contents, to compare with later.
struct FileStamp {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};
};
FileStamp file_stamp(const struct stat &st);
bool same_stamp(const FileStamp &a, const FileStamp &b);

// Whether a read of the file whose status st was taken after `before` may
// be trusted while that status stays: st's ctime is older than `before` by
// more than the granularity of its timestamps (the kernel's coarse clock
// tick, and two seconds more when the file system keeps whole seconds).
bool stamp_settled(const struct stat &st, const struct timespec &before);

}  // namespace kest
