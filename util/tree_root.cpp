#include "kesttree_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

#include "kesttree.hpp"

namespace kest::tree {
namespace {

bool nobody_else_writes(const struct stat &st) { return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)); }

// Deeper than any path root works in; a longer chain is refused.
constexpr int kMaxDepth = 512;

}  // namespace

bool root_only(int dirfd) {
    struct stat st;
    if (::fstat(dirfd, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    UniqueFd cur;
    int at = dirfd;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (!nobody_else_writes(st)) {
            errno = 0;
            return false;
        }
        UniqueFd up(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat ust;
        if (!up || ::fstat(up.get(), &ust) != 0) return false;
        // "/" is its own parent; a mount's root lies on a device of its own.
        if (same_file(st, ust) || st.st_dev != ust.st_dev) {
            errno = 0;
            return true;
        }
        cur = std::move(up);
        at = cur.get();
        st = ust;
    }
    errno = ELOOP;
    return false;
}

bool second_name_of_another(int dirfd, const struct stat &st) {
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return false;
    struct stat dir;
    if (::fstat(dirfd, &dir) != 0) return true;
    if (root_only(dirfd)) return false;
    return errno != 0 || st.st_uid == 0 || st.st_uid != dir.st_uid;
}

UniqueFd staging_dir(int parent, const char *name, mode_t mode) {
    static std::atomic<unsigned> asideCount{0};
    // Each round either takes the folder or clears the name; a user who
    // keeps putting things back wins nothing but a failure.
    for (int round = 0; round < 8; ++round) {
        if (::mkdirat(parent, name, mode & 07777) == 0) {
            UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st;
            // Someone else's put in its place meanwhile is not the one made.
            if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != 0) continue;
            if (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), mode & 07777) != 0) return UniqueFd();
            return fd;
        }
        if (errno != EEXIST) return UniqueFd();
        struct stat was;
        if (::fstatat(parent, name, &was, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return UniqueFd();
        }
        if (S_ISDIR(was.st_mode)) {
            UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st;
            if (fd && ::fstat(fd.get(), &st) == 0 && same_file(st, was) && root_only(fd.get())) return fd;
        }
        const std::string aside = std::string(name) + ".aside." + std::to_string(::getpid()) + "." +
                                  std::to_string(asideCount++);
        if (rename_same(parent, name, parent, aside.c_str(), was, RENAME_NOREPLACE) != 0 && errno != ESTALE &&
            errno != ENOENT && errno != EEXIST)
            return UniqueFd();
    }
    errno = EAGAIN;
    return UniqueFd();
}

namespace {

bool peer_path(std::string_view p) {
    for (std::size_t at = 0; at <= p.size();) {
        const std::size_t end = std::min(p.find('/', at), p.size());
        const std::string_view c = p.substr(at, end - at);
        if (c == "." || c == "..") {
            errno = EINVAL;
            return false;
        }
        at = end + 1;
    }
    // Nothing at the name, or on the way to it, is a name alone.
    const At at = open_parent(AT_FDCWD, p);
    if (!at) return errno == ENOENT;
    struct stat dir, st;
    if (::fstat(at.dir.get(), &dir) != 0) return false;
    // Held as open_name holds it: another mount only in root's folders, and
    // never a user's, which is asked nothing.
    const UniqueFd held(open_name(at.dir.get(), dir, at.name.c_str(), O_PATH | O_NOFOLLOW));
    if (!held) return errno == ENOENT;
    if (::fstat(held.get(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    if (second_name_of_another(at.dir.get(), st)) {
        errno = EMLINK;
        return false;
    }
    return true;
}

}  // namespace

bool path_for_peer(const char *path, const char *given) {
    if (!peer_path(path ? path : "")) return false;
    if (!given) return true;
    std::string_view g = given;
    while (g.starts_with("./")) g.remove_prefix(2);
    return peer_path(g);
}

int remove_path(const char *path) {
    const At at = open_parent(AT_FDCWD, path ? path : "");
    struct stat st;
    if (!at || ::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    return remove_all(at.dir.get(), at.name.c_str(), st);
}

}  // namespace kest::tree
