#include "kestfd.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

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

namespace {

// The read-and-write block of this thread, made on its first fallback and
// kept: a fresh block per file cost more than the copy of a small one.
char *chunk() {
    thread_local std::unique_ptr<char[]> buf(new (std::nothrow) char[kCopyChunk]);
    return buf.get();
}

// The caller's step, asked once per kCopyBlock and at the end.
class Steps {
public:
    Steps(const std::function<bool(std::uint64_t, std::uint64_t)> &step, CopyStatus &s) : step_(step), s_(s) {}
    // Room left before the next step is due.
    std::uint64_t room() const { return kCopyBlock - pending_; }
    // false when the step said stop.
    bool add(std::uint64_t got) {
        s_.done += got;
        pending_ += got;
        return pending_ < kCopyBlock || flush();
    }
    bool flush() {
        if (!step_ || !pending_) return true;
        const std::uint64_t got = pending_;
        pending_ = 0;
        if (step_(got, s_.done)) return true;
        s_.stopped = true;
        return false;
    }

private:
    const std::function<bool(std::uint64_t, std::uint64_t)> &step_;
    CopyStatus &s_;
    std::uint64_t pending_ = 0;
};

struct Span {
    int in, out;
    loff_t *pos;  // null: the descriptors' own offsets, else this one for both
    bool ranged;
    bool sent;
    CopyRoute *route;
};

bool refused_by_pair(int err) { return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP; }
bool out_of_room(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// sendfile writes at out's own offset: with a shared position (a sparse
// copy that passed over a hole) out is moved there first.
ssize_t send_some(Span &sp, std::size_t want) {
    if (!sp.pos) return ::sendfile(sp.out, sp.in, nullptr, want);
    if (::lseek(sp.out, *sp.pos, SEEK_SET) < 0) return -1;
    loff_t from = *sp.pos;
    return ::sendfile(sp.out, sp.in, &from, want);
}

// len bytes (kToEnd: to the end of in). false when it failed or was
// stopped (s says which); *ended when in ended first.
bool copy_span(Span &sp, std::uint64_t len, Steps &steps, CopyStatus &s, bool *ended) {
    std::uint64_t left = len;
    while (left > 0) {
        const std::uint64_t room = std::min(left, steps.room());
        ssize_t got;
        if (sp.ranged) {
            loff_t from = sp.pos ? *sp.pos : 0, to = from;
            got = ::copy_file_range(sp.in, sp.pos ? &from : nullptr, sp.out, sp.pos ? &to : nullptr,
                                    static_cast<std::size_t>(room), 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                if (out_of_room(errno)) {
                    s.err = errno;
                    return false;
                }
                if (sp.route && refused_by_pair(errno)) sp.route->ranged = false;
                // Not offered between these two: the rest the plain way,
                // which also tells a read failure from a write failure.
                sp.ranged = false;
                continue;
            }
            // The end, or a file system that reports none of its bytes this
            // way: read tells which.
            if (got == 0) {
                sp.ranged = false;
                continue;
            }
        } else if (sp.sent) {
            got = send_some(sp, static_cast<std::size_t>(room));
            if (got < 0) {
                if (errno == EINTR) continue;
                if (out_of_room(errno)) {
                    s.err = errno;
                    return false;
                }
                if (sp.route && (refused_by_pair(errno) || errno == EINVAL)) sp.route->sent = false;
                // The rest the plain way, which tells a read failure from a
                // write failure.
                sp.sent = false;
                continue;
            }
            if (got == 0) {
                sp.sent = false;
                continue;
            }
        } else {
            char *buf = chunk();
            if (!buf) {
                s.err = ENOMEM;
                s.reading = true;
                return false;
            }
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, kCopyChunk));
            do got = sp.pos ? ::pread(sp.in, buf, want, *sp.pos) : ::read(sp.in, buf, want);
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                s.err = errno;
                s.reading = true;
                return false;
            }
            if (got == 0) {
                *ended = true;
                return true;
            }
            int werr = 0;
            const ssize_t wrote = put_all(sp.out, buf, static_cast<std::size_t>(got), sp.pos ? *sp.pos : -1, &werr);
            if (wrote < got) {
                // A write that failed part way (a volume that filled) says
                // why, as one that failed at once does.
                if (wrote > 0) s.done += static_cast<std::uint64_t>(wrote);
                if (werr) s.err = werr;
                else s.short_write = true;
                return false;
            }
        }
        if (sp.pos) *sp.pos += got;
        if (left != kToEnd) left -= static_cast<std::uint64_t>(got);
        if (!steps.add(static_cast<std::uint64_t>(got))) return false;
    }
    return true;
}

// The data of in, extent by extent; its holes are passed over.
bool copy_sparse(Span &sp, std::uint64_t size, Steps &steps, CopyStatus &s) {
    struct stat st;
    if (::fstat(sp.in, &st) != 0) {
        s.err = errno;
        s.reading = true;
        return false;
    }
    const std::uint64_t end = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(st.st_size));
    loff_t pos = 0;
    sp.pos = &pos;
    while (static_cast<std::uint64_t>(pos) < end) {
        off_t data = ::lseek(sp.in, pos, SEEK_DATA), hole = static_cast<off_t>(end);
        if (data < 0 && errno == ENXIO) data = hole;
        else if (data < 0) data = pos;  // no hole is told: all data
        else if ((hole = ::lseek(sp.in, data, SEEK_HOLE)) < 0) hole = static_cast<off_t>(end);
        data = std::min<off_t>(data, static_cast<off_t>(end));
        hole = std::min<off_t>(hole, static_cast<off_t>(end));
        if (data > pos) {
            const std::uint64_t gap = static_cast<std::uint64_t>(data - pos);
            pos = data;
            if (!steps.add(gap)) return false;
        }
        bool ended = false;
        if (hole > pos && !copy_span(sp, static_cast<std::uint64_t>(hole - pos), steps, s, &ended)) return false;
        if (ended) break;
    }
    // A hole at the end makes no write: the size says it.
    if (::ftruncate(sp.out, pos) != 0) {
        s.err = errno;
        return false;
    }
    return true;
}

}  // namespace

CopyStatus copy_fd(int in, int out, std::uint64_t size, const std::function<bool(std::uint64_t, std::uint64_t)> &step,
                   const CopyWay &way) {
    CopyStatus s;
    Steps steps(step, s);
    Span sp{in, out, nullptr, !way.route || way.route->ranged, !way.route || way.route->sent, way.route};
    bool ended = false;
    const bool ok = way.sparse && size != kToEnd ? copy_sparse(sp, size, steps, s)
                                                 : copy_span(sp, size, steps, s, &ended);
    if (ok) (void)steps.flush();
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
