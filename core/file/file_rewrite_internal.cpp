#include "file/file_rewrite_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "kestfd.hpp"
#include "kestnoroom.hpp"
#include "kestshared.hpp"
#include "kesttree.hpp"

namespace kest::core {
namespace {

// The codes the configuration-file operations have always given for each
// step of the rewrite.
int rewrite_code(const RewriteStatus &st) {
    switch (st.step) {
    case RewriteStep::kNone:
        return 0;
    case RewriteStep::kTarget:
    case RewriteStep::kTemp:
    case RewriteStep::kStream:
        return KLIB_ERR_OPEN_FAILED;
    case RewriteStep::kRename:
        return KLIB_ERR_RENAME_FAILED;
    default:
        return KLIB_ERR_WRITE_FAILED;
    }
}

// Anyone may fill /tmp: a file of root's that finds no room there says so,
// naming it, instead of the step's code.
int no_room_or(const char *path, int err, int code) {
    return code != 0 && kest::tmp_no_room(path, err) ? KLIB_ERR_NO_SPACE : code;
}

// One read, edit and rename; *stale when the file was no longer the one
// read at the rename (nothing replaced).
RewriteResult rewrite_once(const char *caller, const RewriteOptions &options,
                           FunctionRef<int(std::string_view, FILE *)> edit, bool *stale) {
    RewriteResult res;
    struct stat st {};
    // In a shared directory only a file of root's own that nobody else may
    // write is edited, never through a link; anything else there is absent
    // (an edit that creates publishes a new file over it). Elsewhere the
    // name's folder is held, and the temporary made and renamed in it.
    const bool shared = kest::in_shared_dir(caller);
    kest::tree::Named at;
    std::string held;
    if (!shared) {
        at = kest::tree::resolve_named(caller, true);
        if (!at.dir) {
            res.open_errno = errno;
            res.code = KLIB_ERR_OPEN_FAILED;
            res.open_failed = true;
            return res;
        }
        held = kest::tree::named_path(at, caller);
    }
    const char *path = shared ? caller : held.c_str();
    // The name as it was before the read, for the judgement at the rename
    // (a link is judged as the link the rename replaces).
    struct stat named {};
    const bool was_named = ::lstat(path, &named) == 0;
    UniqueFd fd;
    if (shared) {
        fd = kest::shared_file_open(path, &st);
    } else if (at.trusted) {
        fd.reset(kest::tree::open_named(caller, O_RDONLY | kOpenNoWait));
    } else {
        // Others write this folder: its entry itself, only a regular file,
        // and no second name of a file they could not change.
        fd = open_caller_file(at, caller, O_RDONLY | kOpenNoWait).fd;
    }
    uid_t uid;
    gid_t gid;
    mode_t mode;
    if (fd) {
        if (::fstat(fd.get(), &st) != 0) {
            res.code = KLIB_ERR_STAT_FAILED;
            return res;
        }
        // Refused before the temporary exists: a rename would put a file
        // where the FIFO or the link to a device was.
        if (!S_ISREG(st.st_mode)) {
            res.code = KLIB_ERR_OPEN_FAILED;
            return res;
        }
        uid = st.st_uid;
        gid = st.st_gid;
        mode = st.st_mode;
    } else {
        res.open_errno = errno;
        if (res.open_errno != ENOENT || options.create_mode < 0) {
            res.code = KLIB_ERR_OPEN_FAILED;
            res.open_failed = true;
            return res;
        }
        uid = ::geteuid();
        gid = ::getegid();
        mode = static_cast<mode_t>(options.create_mode);
    }

    AtomicFile tmp;
    const RewriteStatus opened = tmp.open(path);
    if ((res.code = no_room_or(caller, opened.err, rewrite_code(opened))) != 0) return res;

    FileBuf content;
    if (fd) {
        int c = read_fd_all(fd.get(), st, content);
        if (c != 0) {
            res.code = c == KLIB_ERR_READ_FAILED ? options.read_error : c;
            return res;
        }
        fd.reset();
    }
    if ((res.code = edit(content.view(), tmp.stream())) != 0) return res;
    // /tmp's files are root's alone; elsewhere an administrator's edit
    // made since the read is never undone.
    if (shared) {
        const RewriteStatus done = tmp.commit(uid, gid, mode);
        res.code = no_room_or(path, done.err, rewrite_code(done));
        return res;
    }
    const struct stat *before = was_named ? &named : nullptr;
    const RewriteStatus done =
        tmp.commit_if(uid, gid, mode, [&](const struct stat *now) { return kest::unchanged_since(before, now); });
    *stale = kest::changed_meanwhile(done);
    res.code = no_room_or(caller, done.err, rewrite_code(done));
    return res;
}

}  // namespace

RewriteResult rewrite_file(const char *path, const RewriteOptions &options,
                           FunctionRef<int(std::string_view, FILE *)> edit) {
    RewriteResult res;
    kest::rewrite_while_changed(
        path,
        [&] {
            bool stale = false;
            res = rewrite_once(path, options, edit, &stale);
            return stale ? kest::kChangedMeanwhile : 0;
        },
        options.again ? kest::kRewriteTries : 1);
    return res;
}

const char *format_pair(Scratch &s, const char *format, const char *key, const char *value,
                        std::size_t *len) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(nullptr, 0, format, key, value);
    if (n < 0) return nullptr;
    char *p = s.buffer(static_cast<std::size_t>(n) + 1);
    if (!p) return nullptr;
    std::snprintf(p, static_cast<std::size_t>(n) + 1, format, key, value);
#pragma GCC diagnostic pop
    *len = static_cast<std::size_t>(n);
    return p;
}

namespace {

// A name in a shared directory that holds nothing of root's (a plant reads
// as absent) is taken by publishing a whole new file over whatever is
// there; one that meanwhile holds root's own file is another writer's.
int create_shared(const char *path, std::string_view text, bool sync) {
    struct stat st {};
    if (::lstat(path, &st) == 0 && kest::shared_file_trusted(st)) return kCreateRaced;
    switch (kest::shared_file_create(path, text, kest::core::shared_made_mode(), sync)) {
        case kest::FreshFile::kPublished: return 0;
        case kest::FreshFile::kNotMade: return no_room_or(path, errno, KLIB_ERR_OPEN_FAILED);
        case kest::FreshFile::kNotWritten: break;
    }
    return no_room_or(path, errno, KLIB_ERR_WRITE_FAILED);
}

}  // namespace

int create_in_place(const char *caller, std::string_view text, bool sync) {
    if (kest::in_shared_dir(caller)) return create_shared(caller, text, sync);
    // Made in the name's folder as held: through no link others put there.
    const kest::tree::Named at = kest::tree::resolve_named(caller, true);
    if (!at.dir) return KLIB_ERR_OPEN_FAILED;
    const std::string held = kest::tree::named_path(at, caller);
    const char *path = held.c_str();
    UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return errno == EEXIST ? kCreateRaced : KLIB_ERR_OPEN_FAILED;
    bool ok = kest::write_whole(fd.get(), text.data(), text.size());
    if (ok && sync && ::fsync(fd.get()) != 0) ok = false;
    if (ok && ::close(fd.release()) != 0) ok = false;
    if (!ok) {
        // Ours alone, and broken: better missing than half written.
        ::unlink(path);
        return KLIB_ERR_WRITE_FAILED;
    }
    // Whole, but its name is durable only once the directory is synced.
    if (sync && !sync_parent_dir(path).ok()) return KLIB_ERR_WRITE_FAILED;
    return 0;
}

int update_or_create(const char *path, FunctionRef<RewriteResult()> update,
                     FunctionRef<const char *(std::size_t *len)> make_text, bool sync) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const RewriteResult res = update();
        if (res.code == 0 || res.code == kRewriteDiscard) return res.code;
        if (!res.open_failed || res.open_errno != ENOENT) return res.code;
        std::size_t len = 0;
        const char *text = make_text(&len);
        if (!text) return KLIB_ERR_OUT_OF_MEMORY;
        const int c = create_in_place(path, std::string_view(text, len), sync);
        if (c != kCreateRaced) return c;
    }
    return KLIB_ERR_OPEN_FAILED;
}

}  // namespace kest::core
