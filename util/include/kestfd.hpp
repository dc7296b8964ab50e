// Owners of descriptors and streams, closed when they go out of scope, the
// whole-buffer write, the bounded read and the copy between descriptors:
// the one spelling every subsystem uses. Private to the project; never
// installed.
#pragma once

#include <dirent.h>
#include <mntent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

namespace kest {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

namespace detail {
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
struct MntCloser {
    void operator()(FILE *f) const { ::endmntent(f); }
};
}  // namespace detail

// A stdio stream from fopen or fdopen.
using UniqueFile = std::unique_ptr<FILE, detail::FileCloser>;
// A directory stream from opendir or fdopendir.
using UniqueDir = std::unique_ptr<DIR, detail::DirCloser>;
// A mount table from setmntent.
using UniqueMntFile = std::unique_ptr<FILE, detail::MntCloser>;

// Writes the whole buffer (retried on EINTR, continued after a short
// write). The count written: size, or less when the file stopped taking
// bytes (a write of 0) or failed after some; -1 with errno on an error
// before any byte. err, when given, receives the errno of the write that
// failed (errno itself is left as that write set it), 0 when none did.
ssize_t write_all(int fd, const void *buf, std::size_t size, int *err = nullptr);
// The same with pwrite from offset at: fd's own offset stays where it was.
ssize_t write_all_at(int fd, const void *buf, std::size_t size, off_t at, int *err = nullptr);

// Whether every byte went, for callers that need no more.
inline bool write_whole(int fd, const void *buf, std::size_t size) {
    return write_all(fd, buf, size) == static_cast<ssize_t>(size);
}
inline bool write_whole_at(int fd, const void *buf, std::size_t size, off_t at) {
    return write_all_at(fd, buf, size, at) == static_cast<ssize_t>(size);
}

// Copies bytes from in's offset to out's: size bytes, or to the end of in
// when in is shorter (kToEnd: whatever it holds). copy_file_range where the
// kernel offers it between these files; else sendfile (between two file
// systems the bytes stay in the kernel, no copy through a user's block);
// else read and write through one block of kCopyChunk bytes kept for the
// thread. step(got, done), when
// given, is asked whether to go on after every kCopyBlock bytes (got at
// most that, the last step the rest), never more often.
inline constexpr std::uint64_t kToEnd = ~std::uint64_t{0};
inline constexpr std::size_t kCopyBlock = 8388608;
inline constexpr std::size_t kCopyChunk = 262144;
struct CopyStatus {
    std::uint64_t done = 0;
    int err = 0;           // errno of the call that failed, 0 when none did
    bool reading = false;  // the failure was the read of in (else the write of out)
    bool stopped = false;  // step said stop
    bool short_write = false;  // out stopped taking bytes without saying why
    bool ok() const { return !err && !stopped && !short_write; }
};
// Whether copy_file_range, and then sendfile, are still worth asking
// between the files of one pair of file systems: a caller that copies many
// files between the same two (a tree walk) keeps one per pair, and after
// the first refusal (EXDEV, EINVAL) the others go straight to the next way.
struct CopyRoute {
    bool ranged = true;
    bool sent = true;
};
struct CopyWay {
    // in has holes (fewer blocks than its size needs), both descriptors are
    // at offset 0 and out is empty: only in's data is copied (SEEK_DATA and
    // SEEK_HOLE), its holes stay holes in out, out ends at in's size. The
    // offsets are left where the calls leave them; a hole is one step.
    bool sparse = false;
    CopyRoute *route = nullptr;
};
CopyStatus copy_fd(int in, int out, std::uint64_t size = kToEnd,
                   const std::function<bool(std::uint64_t got, std::uint64_t done)> &step = {},
                   const CopyWay &way = {});

// --- bounded reads ---

// Reads until the end of the file or max bytes, whichever comes first
// (retried on EINTR, continued after a short read): never more than the
// caller's bound, however large the file. The count read (less than max
// only at the end, or when a read failed after some); -1 with errno on an
// error before any byte. err as write_all's.
ssize_t read_all(int fd, void *buf, std::size_t max, int *err = nullptr);
// The same with pread from offset at: fd's own offset stays where it was.
ssize_t read_all_at(int fd, void *buf, std::size_t max, off_t at, int *err = nullptr);

}  // namespace kest
