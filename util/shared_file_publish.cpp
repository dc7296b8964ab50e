/*
 * Puts a finished file at a shared name in one step and clears away whatever it displaced.
 * shared_file_create writes the text to a fresh mkostemp file beside the name, sets its mode,
 * optionally fsyncs it, then hands it to shared_file_publish. shared_file_publish swaps it in with
 * shared_name_exchange and passes the displaced entry to dispose.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "kestdiag.hpp"
#include "kestrewrite.hpp"
#include "kestshared.hpp"

namespace kest {

namespace {

bool root_file(const struct stat &st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// Whatever was at the name, now at `at` (root's own place, or a fresh name
// of root's making): gone without being followed, or, a directory (maybe
// with someone's files in it), parked as it is where nothing of root's looks.
void dispose(const std::string &at, const char *path) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        if (!root_file(st)) KEST_LOG_ERR("%s was not a file of root's own: replaced", path);
        ::unlink(at.c_str());
        return;
    }
    char where[PATH_MAX];
    // When the name is too long for PATH_MAX, or mkdtemp fails, the displaced directory stays
    // where the exchange left it.
    if (std::snprintf(where, sizeof where, "%s.XXXXXX", path) >= static_cast<int>(sizeof where) || !::mkdtemp(where)) {
        KEST_LOG_ERR("%s was not a file of root's own: replaced, left at %s", path, at.c_str());
        return;
    }
    // The empty mkdtemp directory is what this rename replaces; when the rename fails, that empty
    // directory is removed again.
    if (::rename(at.c_str(), where) != 0) {
        ::rmdir(where);
        KEST_LOG_ERR("%s was not a file of root's own: replaced, left at %s", path, at.c_str());
        return;
    }
    KEST_LOG_ERR("%s was not a file of root's own: replaced, moved to %s", path, where);
}

}  // namespace

bool shared_file_publish(const char *from, const char *path) {
    std::string displaced;
    if (!shared_name_exchange(from, path, &displaced)) return false;
    if (!displaced.empty()) {
        // Keeps the errno the caller sees from being changed by dispose's own calls.
        const int err = errno;
        dispose(displaced, path);
        errno = err;
    }
    return true;
}

FreshFile shared_file_create(const char *path, std::string_view text, mode_t mode, bool sync) {
    // For example "/tmp/x" becomes "/tmp/x.XXXXXX", a sibling of the target, so the later rename
    // stays within one directory.
    std::string fresh = std::string(path) + ".XXXXXX";
    UniqueFd fd(::mkostemp(fresh.data(), O_CLOEXEC));
    if (!fd) return FreshFile::kNotMade;
    // mkostemp makes the file 0600, so fchmod gives it exactly mode, without the umask.
    bool ok = ::fchmod(fd.get(), mode) == 0 && write_whole(fd.get(), text.data(), text.size());
    if (ok && sync && ::fsync(fd.get()) != 0) ok = false;
    // release hands the descriptor to close, so UniqueFd does not close it a second time; close is
    // checked because a write error can surface there.
    if (ok && ::close(fd.release()) != 0) ok = false;
    if (!ok || !shared_file_publish(fresh.c_str(), path)) {
        const int err = errno;
        ::unlink(fresh.c_str());
        errno = err;
        return FreshFile::kNotWritten;
    }
    // At this point the new file already stands at the name, even when the directory sync fails
    // and kNotWritten is returned.
    if (sync && !sync_parent_dir(path).ok()) return FreshFile::kNotWritten;
    return FreshFile::kPublished;
}

}  // namespace kest
