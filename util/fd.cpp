#include "kestfd.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace kest {

namespace {

// at < 0: at the file's own offset (write), else from at (pwrite).
ssize_t put_all(int fd, const void *buf, std::size_t size, off_t at, int *err) {
    const char *p = static_cast<const char *>(buf);
    std::size_t done = 0;
    if (err) *err = 0;
    while (done < size) {
        const ssize_t n = at < 0 ? ::write(fd, p + done, size - done)
                                 : ::pwrite(fd, p + done, size - done, at + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (err) *err = errno;
            if (done == 0) return -1;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t write_all(int fd, const void *buf, std::size_t size, int *err) { return put_all(fd, buf, size, -1, err); }

ssize_t write_all_at(int fd, const void *buf, std::size_t size, off_t at, int *err) {
    if (at < 0) {
        if (err) *err = EINVAL;
        errno = EINVAL;
        return -1;
    }
    return put_all(fd, buf, size, at, err);
}

CopyStatus copy_fd(int in, int out, std::uint64_t size, const std::function<bool(std::uint64_t, std::uint64_t)> &step) {
    CopyStatus s;
    bool ranged = true;
    std::unique_ptr<char[]> buf;
    std::size_t bufSize = 0;
    while (s.done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - s.done, kCopyBlock));
        ssize_t got;
        if (ranged) {
            got = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
                    s.err = errno;
                    return s;
                }
                // Not offered between these two: the rest the plain way,
                // which also tells a read failure from a write failure.
                ranged = false;
                continue;
            }
            // The end, or a file system that reports none of its bytes
            // this way: read tells which.
            if (got == 0) {
                ranged = false;
                continue;
            }
        } else {
            if (!buf) {
                bufSize = size == kToEnd ? kCopyBlock : want;
                buf.reset(new (std::nothrow) char[bufSize]);
                if (!buf) {
                    s.err = ENOMEM;
                    s.reading = true;
                    return s;
                }
            }
            do got = ::read(in, buf.get(), std::min(want, bufSize));
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                s.err = errno;
                s.reading = true;
                return s;
            }
            if (got == 0) return s;
            const ssize_t wrote = write_all(out, buf.get(), static_cast<std::size_t>(got));
            if (wrote < 0) {
                s.err = errno;
                return s;
            }
            if (wrote < got) {
                s.done += static_cast<std::uint64_t>(wrote);
                s.short_write = true;
                return s;
            }
        }
        s.done += static_cast<std::uint64_t>(got);
        if (step && !step(static_cast<std::uint64_t>(got), s.done)) {
            s.stopped = true;
            return s;
        }
    }
    return s;
}

// --- bounded reads ---

namespace {

// at < 0: from the file's own offset (read), else from at (pread).
ssize_t get_all(int fd, void *buf, std::size_t max, off_t at, int *err) {
    char *p = static_cast<char *>(buf);
    std::size_t done = 0;
    if (err) *err = 0;
    while (done < max) {
        const ssize_t n =
            at < 0 ? ::read(fd, p + done, max - done) : ::pread(fd, p + done, max - done, at + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (err) *err = errno;
            if (done == 0) return -1;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t read_all(int fd, void *buf, std::size_t max, int *err) { return get_all(fd, buf, max, -1, err); }

ssize_t read_all_at(int fd, void *buf, std::size_t max, off_t at, int *err) {
    if (at < 0) {
        if (err) *err = EINVAL;
        errno = EINVAL;
        return -1;
    }
    return get_all(fd, buf, max, at, err);
}

}  // namespace kest
