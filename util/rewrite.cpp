/*
 * Replaces a file's contents all at once. The new text goes into a temporary made beside the
 * target, named as the target plus a six-character suffix. It is then flushed, synced, given its
 * owner and mode, and renamed over the target, and the parent directory is synced. AtomicFile
 * carries one temporary through open, then write or a stdio stream, then ready, then commit or
 * commit_if; a failing step calls discard, which closes and unlinks the temporary. A test hook
 * shared by every call can fail any step with a chosen errno, and each failure returns the step
 * and its errno.
 */
#include "kestrewrite.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kesttree.hpp"
#include "kestshared.hpp"

namespace kest {
namespace {

// mkostemp replaces the six X's; remove_stale_temporaries recognises leftovers by this same length
// and leading dot.
constexpr char kTempSuffix[] = ".XXXXXX";

// A function-local static, so the hook exists on first use whatever order statics are built in; it
// stays empty until a test sets one.
test::RewriteHook &hook() {
    static test::RewriteHook h;
    return h;
}

// The errno a test wants this call to fail with, or 0 to make it.
int injected(RewriteStep step, const char *path) {
    const test::RewriteHook &h = hook();
    return h ? h(step, path) : 0;
}

RewriteStatus failed(RewriteStep step, int err) { return {step, err}; }

}  // namespace

void test::set_rewrite_hook(RewriteHook h) { hook() = std::move(h); }

// Derives the directory holding path and fsyncs it, so that a rename into it is recorded on disk.
RewriteStatus sync_parent_dir(const char *path) {
    char dir[AtomicFile::kMaxPath + 1];
    const char *slash = std::strrchr(path, '/');
    if (!slash) {
        std::memcpy(dir, ".", 2);
    } else {
        // "/x" lives in "/"; "a//x" in "a".
        const char *end = slash;
        while (end > path && end[-1] == '/') --end;
        // Example: for "a//x" the trailing slashes are skipped, giving len 1 and dir "a"; for
        // "/x", end reaches path, so len is 1 and dir is "/"; a path with no slash uses ".".
        const std::size_t len = end == path ? 1 : static_cast<std::size_t>(end - path);
        if (len > AtomicFile::kMaxPath) return failed(RewriteStep::kDirSync, ENAMETOOLONG);
        std::memcpy(dir, path, len);
        dir[len] = '\0';
    }
    // An injected errno skips the real open and fsync but is then judged like a real fsync error,
    // so an injected EINVAL is ignored too.
    int e = injected(RewriteStep::kDirSync, dir);
    if (e == 0) {
        UniqueFd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return failed(RewriteStep::kDirSync, errno);
        if (::fsync(fd.get()) != 0) e = errno;
    }
    // EINVAL: a filesystem that cannot sync a directory at all.
    if (e != 0 && e != EINVAL) return failed(RewriteStep::kDirSync, e);
    return {};
}

// Deletes leftover temporaries in dir whose base name is_target accepts. A name qualifies only if
// it ends in a dot and six alphanumerics and is a regular file. With Leftovers::kAny every such
// file goes; otherwise only those still as mkostemp made them under root: uid 0, one link, mode
// 0600. Names are gathered first and unlinked after the listing ends, and unlink errors are
// ignored.
void remove_stale_temporaries(const char *dir, FunctionRef<bool(std::string_view target)> is_target,
                              Leftovers which) {
    const UniqueFd dirFd(::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd) return;
    const int fd = dirFd.get();
    constexpr std::size_t kSuffix = sizeof kTempSuffix - 1;
    std::vector<std::string> stale;
    tree::Listing list(fd);
    tree::Entry e;
    while (list.next(e)) {
        const std::string_view name(e.name);
        // Example: "conf.aB3xY9" has 11 characters, its dot at index 4, made is "aB3xY9" and the
        // target is "conf"; names of seven characters or fewer are skipped.
        if (name.size() <= kSuffix || name[name.size() - kSuffix] != '.') continue;
        const std::string_view made = name.substr(name.size() - kSuffix + 1);
        if (!std::all_of(made.begin(), made.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        if (!is_target(name.substr(0, name.size() - kSuffix))) continue;
        struct stat st {};
        if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const bool as_made = st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 07777) == 0600;
        if (which == Leftovers::kAny || as_made) stale.emplace_back(name);
    }
    for (const std::string &name : stale) (void)::unlinkat(fd, name.c_str(), 0);
}

// Flushes the whole filesystem holding the directory path; unlike sync_parent_dir, every failure
// is returned, EINVAL included.
RewriteStatus sync_filesystem(const char *path) {
    if (int e = injected(RewriteStep::kDirSync, path)) return failed(RewriteStep::kDirSync, e);
    UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::syncfs(fd.get()) != 0) return failed(RewriteStep::kDirSync, errno);
    return {};
}

// Starts a new temporary after discarding any earlier one. Both names are copied into fixed
// buffers, so a target that exceeds kMaxPath once the seven-character suffix is added fails with
// ENAMETOOLONG before anything is made. With stream false the descriptor is kept in fd_; with
// stream true it is wrapped in a FILE held in fp_, and fd_ stays -1.
RewriteStatus AtomicFile::open(const char *target, bool stream) {
    discard();
    const std::size_t len = std::strlen(target);
    if (len + sizeof kTempSuffix - 1 > kMaxPath) return failed(RewriteStep::kTemp, ENAMETOOLONG);
    std::memcpy(target_, target, len + 1);
    std::memcpy(temp_, target, len);
    std::memcpy(temp_ + len, kTempSuffix, sizeof kTempSuffix);
    if (int e = injected(RewriteStep::kTemp, temp_)) {
        // Emptied so that temp_ names no file; exists_ is still false here.
        temp_[0] = '\0';
        return failed(RewriteStep::kTemp, e);
    }
    UniqueFd fd(::mkostemp(temp_, O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        temp_[0] = '\0';
        return failed(RewriteStep::kTemp, e);
    }
    // From here on, discard unlinks the temporary, so every later failure path removes it.
    exists_ = true;
    if (!stream) {
        fd_ = fd.release();
        return {};
    }
    if (int e = injected(RewriteStep::kStream, temp_)) {
        discard();
        return failed(RewriteStep::kStream, e);
    }
    fp_ = ::fdopen(fd.get(), "w");
    if (!fp_) {
        const int e = errno;
        // The descriptor is closed here because discard only closes fp_ and fd_, and this one is
        // held by neither.
        fd.reset();
        discard();
        return failed(RewriteStep::kStream, e);
    }
    // The stream now owns the descriptor and fclose will close it, so UniqueFd must let go of it.
    fd.release();
    // A buffer of our own spares the stream the fstat that sizes one.
    if (!buf_) buf_.reset(new char[BUFSIZ]);
    // buf_ is kept across opens and reused; setvbuf has to come before the first operation on the
    // stream.
    std::setvbuf(fp_, buf_.get(), _IOFBF, BUFSIZ);
    return {};
}

// Works only on a temporary opened without a stream; a stream-opened one has fd_ at -1 and gets
// EBADF. Empty pieces are dropped, then writev repeats, at most IOV_MAX entries per call, until
// every byte is written. Any error other than EINTR discards the temporary.
RewriteStatus AtomicFile::write(std::span<const std::string_view> pieces) {
    if (fd_ < 0) return failed(RewriteStep::kWrite, EBADF);
    if (int e = injected(RewriteStep::kWrite, temp_)) {
        discard();
        return failed(RewriteStep::kWrite, e);
    }
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (std::string_view p : pieces)
        if (!p.empty()) iov.push_back({const_cast<char *>(p.data()), p.size()});
    // writev over what is left, not write_all per piece: one call a round
    // for a text of many pieces.
    std::size_t next = 0;
    while (next < iov.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(iov.size() - next, IOV_MAX));
        const ssize_t n = ::writev(fd_, iov.data() + next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            discard();
            return failed(RewriteStep::kWrite, e);
        }
        // Past what went whole, into the piece cut short.
        auto left = static_cast<std::size_t>(n);
        while (next < iov.size() && left >= iov[next].iov_len) left -= iov[next++].iov_len;
        // Example: with pieces of 5 and 10 bytes and n = 8, the first piece is passed whole, left
        // is 3, and the second piece resumes 3 bytes in with 7 to go.
        if (next < iov.size()) {
            iov[next].iov_base = static_cast<char *>(iov[next].iov_base) + left;
            iov[next].iov_len -= left;
        }
    }
    return {};
}

// Brings the temporary to its final state before the rename: flush the stream, fsync, chown when
// asked, chmod, close. step skips everything after the first failure and records which step
// failed; a failed call that left errno at 0 becomes EIO. Any failure discards the temporary. On
// success fp_ is null and fd_ is -1, but the file still exists as temp_.
RewriteStatus AtomicFile::ready(uid_t uid, gid_t gid, mode_t mode) {
    if (!fp_ && fd_ < 0) return failed(RewriteStep::kWrite, EBADF);
    RewriteStatus res;
    // Each step runs only when the ones before it succeeded.
    auto step = [&](RewriteStep s, auto call) {
        if (!res.ok()) return;
        if (int e = injected(s, temp_)) {
            res = failed(s, e);
            return;
        }
        errno = 0;
        if (!call()) res = failed(s, errno ? errno : EIO);
    };
    // Read before the close step clears fp_ and fd_, so sync, chown and chmod all act on the same
    // descriptor.
    const int fd = fp_ ? ::fileno(fp_) : fd_;
    if (fp_) {
        // A write that failed earlier left the stream's error flag and its errno.
        if (std::ferror(fp_)) res = failed(RewriteStep::kWrite, errno ? errno : EIO);
        step(RewriteStep::kWrite, [&] { return std::fflush(fp_) == 0; });
    }
    step(RewriteStep::kSync, [&] { return ::fsync(fd) == 0; });
    // Both -1 would change nothing: the temporary is new, with no set-id bit.
    if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1))
        step(RewriteStep::kChown, [&] { return ::fchown(fd, uid, gid) == 0; });
    // Only permission and set-id bits are passed; a mode taken from stat also carries the file
    // type.
    step(RewriteStep::kChmod, [&] { return ::fchmod(fd, mode & 07777) == 0; });
    // The stream is gone whatever fclose says, even when it is told to fail.
    step(RewriteStep::kClose, [&] {
        FILE *fp = fp_;
        fp_ = nullptr;
        if (!fp) return ::close(std::exchange(fd_, -1)) == 0;
        return std::fclose(fp) == 0;
    });
    if (!res.ok()) discard();
    return res;
}

// Publishes the readied temporary under the target name; targets that in_shared_dir accepts go
// through shared_file_publish instead of rename. After the rename, exists_ is cleared so no later
// discard unlinks the file now at the target. The result of syncing the parent directory is
// returned even though the new contents are already in place.
RewriteStatus AtomicFile::commit(uid_t uid, gid_t gid, mode_t mode) {
    RewriteStatus res = ready(uid, gid, mode);
    if (!res.ok()) return res;
    // In /tmp a plain rename fails at someone's directory: the exchange
    // takes the name whatever is there.
    if (int e = injected(RewriteStep::kRename, target_)) {
        res = failed(RewriteStep::kRename, e);
    } else {
        errno = 0;
        if (in_shared_dir(target_) ? !shared_file_publish(temp_, target_) : ::rename(temp_, target_) != 0)
            res = failed(RewriteStep::kRename, errno ? errno : EIO);
    }
    if (!res.ok()) {
        discard();
        return res;
    }
    exists_ = false;
    return sync_parent_dir(target_);
}

// Replaces the target only if current accepts what is there at the moment of replacing. current
// receives the target's lstat, or null when there is no target. The exchange swaps both names at
// once, so the old file can be judged afterwards and swapped back. On ENOENT the final rename uses
// RENAME_NOREPLACE, so a file that appears meanwhile is not overwritten. A refusal by current is
// reported as ESTALE at the rename step.
RewriteStatus AtomicFile::commit_if(uid_t uid, gid_t gid, mode_t mode,
                                    FunctionRef<bool(const struct stat *)> current) {
    RewriteStatus res = ready(uid, gid, mode);
    if (!res.ok()) return res;
    if (int e = injected(RewriteStep::kRename, target_)) {
        discard();
        return failed(RewriteStep::kRename, e);
    }
    if (::renameat2(AT_FDCWD, temp_, AT_FDCWD, target_, RENAME_EXCHANGE) == 0) {
        // The temporary's name holds the file that was the target.
        struct stat was {};
        const bool seen = ::lstat(temp_, &was) == 0;
        if (!seen || !current(&was)) {
            // If lstat of the swapped-out file failed, its errno is reported instead of ESTALE.
            const int e = seen ? ESTALE : errno;
            // Swapped back: the target is that file again, the new one goes.
            if (::renameat2(AT_FDCWD, temp_, AT_FDCWD, target_, RENAME_EXCHANGE) != 0) {
                // If the swap back fails, temp_ holds the old target, so exists_ is cleared and no
                // later discard unlinks it.
                exists_ = false;
                return failed(RewriteStep::kRename, errno);
            }
            discard();
            return failed(RewriteStep::kRename, e);
        }
        (void)::unlink(temp_);
        exists_ = false;
        return sync_parent_dir(target_);
    }
    const int e = errno;
    if (e == ENOENT) {
        // No target: nothing can be undone by taking its place.
        struct stat none {};
        // If a target has appeared since the exchange failed, current is not asked, and the
        // RENAME_NOREPLACE rename below reports EEXIST.
        if (::lstat(target_, &none) != 0 && errno == ENOENT && !current(nullptr)) {
            discard();
            return failed(RewriteStep::kRename, ESTALE);
        }
    } else if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
        // A file system that cannot swap: judged just before a plain rename.
        struct stat was {};
        if (::lstat(target_, &was) == 0 ? !current(&was) : !current(nullptr)) {
            discard();
            return failed(RewriteStep::kRename, ESTALE);
        }
    } else {
        discard();
        return failed(RewriteStep::kRename, e);
    }
    if (::renameat2(AT_FDCWD, temp_, AT_FDCWD, target_, e == ENOENT ? RENAME_NOREPLACE : 0) != 0) {
        const int r = errno;
        discard();
        return failed(RewriteStep::kRename, r);
    }
    exists_ = false;
    return sync_parent_dir(target_);
}

// Two nulls mean the file was absent at both times, and exactly one null means it changed.
// Otherwise a file counts as unchanged when device, inode, size and the nanosecond mtime all
// match.
bool unchanged_since(const struct stat *read, const struct stat *now) {
    if (!read || !now) return !read && !now;
    return read->st_dev == now->st_dev && read->st_ino == now->st_ino && read->st_size == now->st_size &&
           read->st_mtim.tv_sec == now->st_mtim.tv_sec && read->st_mtim.tv_nsec == now->st_mtim.tv_nsec;
}

// Calls once until it returns anything but kChangedMeanwhile or the tries run out, and logs when
// every try saw a change. With tries 0, once is never called and kChangedMeanwhile is returned and
// logged.
int rewrite_while_changed(const char *path, FunctionRef<int()> once, int tries) {
    int r = kChangedMeanwhile;
    for (int i = 0; i < tries && r == kChangedMeanwhile; ++i) r = once();
    if (r == kChangedMeanwhile) KEST_LOG_ERR("%s changed while it was rewritten (%d times): left as it is", path, tries);
    return r;
}

// Each member is reset after use, so calling discard a second time does nothing.
void AtomicFile::discard() {
    if (fp_) std::fclose(fp_);
    fp_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (exists_) ::unlink(temp_);
    exists_ = false;
}

namespace {

// The owner, group and mode a rewrite gives the new file.
RewriteStatus resolve(const char *path, const RewriteOwner &owner, uid_t *uid, gid_t *gid, mode_t *mode) {
    *uid = owner.uid;
    *gid = owner.gid;
    *mode = owner.mode;
    // Without keep, the caller's owner and mode are used as given and the target is never looked
    // at.
    if (!owner.keep) return {};
    struct stat st {};
    if (int e = injected(RewriteStep::kTarget, path)) return failed(RewriteStep::kTarget, e);
    // stat follows symlinks, so the owner and mode copied are those of the file a link points to.
    if (::stat(path, &st) != 0) return failed(RewriteStep::kTarget, errno);
    // Renaming over a directory could only fail later, with the
    // temporary already made.
    if (S_ISDIR(st.st_mode)) return failed(RewriteStep::kTarget, EISDIR);
    *uid = st.st_uid;
    *gid = st.st_gid;
    *mode = st.st_mode;
    return {};
}

}  // namespace

// The owner is resolved before the temporary is made, so a missing or directory target fails with
// nothing yet created.
RewriteStatus atomic_rewrite(const char *path, const RewriteOwner &owner, std::span<const std::string_view> pieces) {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    if (RewriteStatus res = resolve(path, owner, &uid, &gid, &mode); !res.ok()) return res;
    AtomicFile file;
    if (RewriteStatus res = file.open(path, false); !res.ok()) return res;
    if (RewriteStatus res = file.write(pieces); !res.ok()) return res;
    return file.commit(uid, gid, mode);
}

RewriteStatus atomic_rewrite(const char *path, const RewriteOwner &owner, FunctionRef<bool(FILE *)> writer) {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    if (RewriteStatus res = resolve(path, owner, &uid, &gid, &mode); !res.ok()) return res;
    AtomicFile file;
    if (RewriteStatus res = file.open(path); !res.ok()) return res;
    // A writer that returns false is reported at kWriter with errno 0; write errors on the stream
    // itself surface later, when ready checks ferror.
    if (!writer(file.stream())) return failed(RewriteStep::kWriter, 0);
    return file.commit(uid, gid, mode);
}

}  // namespace kest
