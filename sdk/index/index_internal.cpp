#include "index_internal.h"

#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "kestfd.hpp"
#include "kestshared.hpp"
#include "kestsleep.hpp"
#include "kesttree.hpp"

namespace kest::sdk::index {

namespace {

constexpr const char *kNotIndexed[] = {"/@eaDir", "/KEST@.fileindexdb", "/KEST@file_index_queue", "/.KESTPPSDB",
                                       "/.DS_Store"};

std::string below_share(const std::string &sharePath, const std::string &path) {
    std::string rest = path.size() > sharePath.size() ? path.substr(sharePath.size()) : std::string();
    // "docs//a" names "a" below docs, as the kernel reads it.
    rest.erase(0, rest.find_first_not_of('/') == std::string::npos ? rest.size() : rest.find_first_not_of('/'));
    return rest;
}

bool has_line_break(const std::string &s) { return s.find_first_of("\r\n") != std::string::npos; }

// A waiting re-index: a line ending in "R:" (in any case; a line is what
// comes before its first NUL). The queue and its companion are the share
// users' to make: read only as a queue can be, never through a link, and a
// larger file is no queue.
bool holds_reindex(const std::string &file) {
    std::string text;
    if (!kest::foreign_file_read(file.c_str(), kQueueMax, text)) return false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        line = line.substr(0, line.find('\0'));
        if (line.size() >= 2 && (line[line.size() - 2] == 'R' || line[line.size() - 2] == 'r') && line.back() == ':')
            return true;
        pos = end + 1;
    }
    return false;
}

// Opens the queue in its folder, which users may write: never through a
// link at any component, and only a regular file that no other name shares
// (a hard link would have root append to whatever it names). -1 with errno;
// EMLINK for a second name, EINVAL for anything but a file.
int open_queue(int dir, const std::string &leaf, int flags, mode_t mode, struct stat &st) {
    UniqueFd fd = kest::tree::open_file(dir, leaf, flags, mode, &st);
    if (!fd) return -1;
    if (st.st_nlink != 1) {
        errno = EMLINK;
        return -1;
    }
    return fd.release();
}

// The queues whose lock this process waited out in vain and has not had
// since: asked (kAsk), marked (kUp) or cleared (kHad).
enum class Given { kAsk, kUp, kHad };
bool lock_given_up(const struct stat &st, Given what) {
    static std::mutex m;
    static std::set<std::pair<dev_t, ino_t>> queues;
    const std::lock_guard<std::mutex> hold(m);
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (what == Given::kUp) queues.insert(id);
    if (what == Given::kHad) queues.erase(id);
    return queues.count(id) != 0;
}

}  // namespace

int g_flags[kFlagCount] = {-1, -1, -1, -1, -1};

bool flag(Flag f) {
    if (g_flags[f] < 0) KESTIndexSupportFlagsLoad();
    return g_flags[f] == 1;
}

namespace test {
void reset_support_flags() {
    for (int &f : g_flags) f = -1;
}
}  // namespace test

SharePtr share_by_name(const char *name) {
    KESTSHARE *s = nullptr;
    if (KESTShareGet(name, &s) != 0) {
        KESTShareFree(s);
        return nullptr;
    }
    return SharePtr(s);
}

SharePtr share_by_path(const std::string &path) {
    KESTSHARE *s = nullptr;
    if (KESTShareGetByAttrStr(path.c_str(), KEST_SHARE_ATTR_STR_PATH, &s) != 0) {
        KESTShareFree(s);
        return nullptr;
    }
    return SharePtr(s);
}

bool is_indexable(const std::string &path) {
    constexpr std::string_view head = "/volume";
    if (path.compare(0, head.size(), head) != 0) return false;
    std::size_t i = head.size();
    while (i < path.size() && path[i] >= '0' && path[i] <= '9') ++i;
    if (i == head.size() || i >= path.size() || path[i] != '/') return false;
    if (path.size() <= i + 1) return false;
    for (const char *bad : kNotIndexed)
        if (path.find(bad) != std::string::npos) return false;
    return true;
}

bool in_share_recycle(const std::string &sharePath, const std::string &path) {
    const std::string rest = below_share(sharePath, path);
    constexpr std::string_view bin = "#recycle";
    return rest.compare(0, bin.size(), bin) == 0 && (rest.size() == bin.size() || rest[bin.size()] == '/');
}

std::string absolute_path(const char *path) {
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        if (p.compare(0, 2, "./") == 0) p.erase(0, 2);
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) p = std::string(cwd) + (std::strcmp(cwd, "/") == 0 ? "" : "/") + p;
    }
    char resolved[PATH_MAX];
    if (::realpath(p.c_str(), resolved)) return resolved;
    return p;
}

QueuePlan plan_queue_line(const std::string &path, const char *old, int mode, const ShareOf &shareOf) {
    QueuePlan plan;
    if (mode == KEST_FINDEX_RENAME && !old) return {KLIB_ERR_INVALID_ARG, {}, {}};
    // A line break would let a file name forge lines of its own.
    if (has_line_break(path) || !is_indexable(path)) return {KLIB_ERR_INVALID_ARG, {}, {}};
    std::optional<ShareInfo> share = shareOf(path);
    if (!share || !(share->attr & KEST_SHARE_ATTR_FILEINDEX)) return {KEST_INDEX_ERR_NO_FILEINDEX, {}, {}};

    std::string first = path, second;
    if (mode == KEST_FINDEX_RENAME) {
        const std::string oldAbs = old;
        if (has_line_break(oldAbs) || !is_indexable(oldAbs)) return {KLIB_ERR_INVALID_ARG, {}, {}};
        std::optional<ShareInfo> oldShare = shareOf(oldAbs);
        if (!oldShare) return {KLIB_ERR_INVALID_ARG, {}, {}};
        const bool newInBin = in_share_recycle(share->path, path);
        const bool oldInBin = in_share_recycle(oldShare->path, oldAbs);
        if (newInBin && oldInBin) return {KLIB_ERR_INVALID_ARG, {}, {}};
        if (newInBin) {
            if (!(oldShare->attr & KEST_SHARE_ATTR_FILEINDEX)) return {KEST_INDEX_ERR_NO_FILEINDEX, {}, {}};
            mode = KEST_FINDEX_DELETE_DIR;
            first = oldAbs;
            share = oldShare;
        } else if (oldInBin) {
            mode = KEST_FINDEX_ADD_DIR;
        } else {
            second = below_share(oldShare->path, oldAbs);
        }
    } else if (in_share_recycle(share->path, path)) {
        return {KLIB_ERR_INVALID_ARG, {}, {}};
    }

    const std::string rel = below_share(share->path, first);
    switch (mode) {
        case KEST_FINDEX_ADD: plan.line = "a:" + rel + "\n"; break;
        case KEST_FINDEX_DELETE: plan.line = "d:" + rel + "\n"; break;
        case KEST_FINDEX_ADD_DIR: plan.line = "A:" + rel + "\n"; break;
        case KEST_FINDEX_RENAME: plan.line = "N:" + rel + ":" + second + "\n"; break;
        case KEST_FINDEX_UPDATE: plan.line = "U:" + rel + "\n"; break;
        case KEST_FINDEX_DELETE_DIR: plan.line = "D:" + rel + "\n"; break;
        case KEST_FINDEX_REINDEX: plan.line = "R:\n"; break;
        default: return plan;
    }
    // The daemon reads lines into the same buffer: a cut one would run
    // into the next.
    if (plan.line.size() >= kLineMax) return {KLIB_ERR_INVALID_ARG, {}, {}};
    plan.share = *share;
    return plan;
}

int append_queue_line(const std::string &queue, const std::string &line, bool reindex) {
    const std::string companion = queue + ".tmp";
    for (int attempt = 1;; ++attempt) {
        if (reindex && (holds_reindex(companion) || holds_reindex(queue))) return 0;
        kest::tree::At at = kest::tree::open_parent(AT_FDCWD, queue);
        if (!at && errno != ENOENT && errno != EACCES) {
            KEST_LOG_ERR("Failed to open %s (%s).", queue.c_str(), std::strerror(errno));
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        UniqueFd fd;
        struct stat st {};
        if (at) fd.reset(open_queue(at.dir.get(), at.name, O_RDWR | O_APPEND | O_SYNC, 0, st));
        bool retry = false;
        if (!fd && errno == ENOENT) {
            if (at) fd.reset(open_queue(at.dir.get(), at.name, O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_SYNC, 0777, st));
            if (!fd) {
                KEST_LOG_ERR("Failed to open %s (%s).", queue.c_str(), std::strerror(errno));
                retry = true;
            } else {
                // Users' file services append too, whatever root's umask.
                (void)::fchmod(fd.get(), 0777);
            }
        } else if (!fd && errno == EACCES) {
            retry = true;
        } else if (!fd) {
            const int err = errno;
            KEST_LOG_ERR("Failed to open %s (%s).", queue.c_str(),
                         err == EINVAL || err == EISDIR ? "not a regular file"
                         : err == EMLINK                ? "not its only name"
                                                        : std::strerror(err));
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        if (retry) {
            if (attempt == kQueueAttempts) {
                KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
                return -1;
            }
            kest::sleep_ms(1000);
            continue;
        }
        // Anyone who may append may also hold the lock: it is waited for
        // only as long as the attempts last, and only once for as long as
        // it stays held, however many lines the caller goes on to queue.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            const bool given_up = err == EWOULDBLOCK && lock_given_up(st, Given::kAsk);
            if (err != EWOULDBLOCK || attempt == kQueueAttempts || given_up) {
                if (!given_up) KEST_LOG_ERR("Failed to lock file. (%s)", std::strerror(err));
                if (err == EWOULDBLOCK) lock_given_up(st, Given::kUp);
                KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
                return -1;
            }
            kest::sleep_ms(1000);
            continue;
        }
        lock_given_up(st, Given::kHad);
        int rc = 0;
        const ssize_t n = ::write(fd.get(), line.data(), line.size());
        if (n < 0 || static_cast<std::size_t>(n) != line.size()) {
            KEST_LOG_ERR("Failed to write data. (%s)", n < 0 ? std::strerror(errno) : "short write");
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            rc = -1;
        }
        if (::flock(fd.get(), LOCK_UN) != 0) {
            KEST_LOG_ERR("Failed to unlock file. (%s)", std::strerror(errno));
            KEST_SET_ERROR(KLIB_ERR_UNLOCK_FAILED);
            rc = -1;
        }
        return rc;
    }
}

}  // namespace kest::sdk::index

