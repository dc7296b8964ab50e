#include "kestshared.hpp"
#include "kesttree.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace kest {
namespace {

std::atomic<bool> g_walk_forced{false};
// Learnt once: this kernel has no openat2.
std::atomic<bool> g_no_openat2{false};

std::function<void(int, const char *)> &open_hook() {
    static std::function<void(int, const char *)> h;
    return h;
}

// errno kept across the descriptor's close on a failure path.
int failed(UniqueFd &fd) {
    const int e = errno;
    fd.reset();
    errno = e;
    return -1;
}

int resolve_openat2(int dirfd, const char *path, int flags, mode_t mode, bool xdev) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    // The raw call adds no O_LARGEFILE of its own, as open does on a
    // 32-bit system.
    how.flags = static_cast<std::uint64_t>(static_cast<unsigned>((flags & O_PATH) ? flags : flags | O_LARGEFILE));
    if (flags & (O_CREAT | O_TMPFILE)) how.mode = mode;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (xdev ? 0 : RESOLVE_NO_XDEV);
    long fd;
    do fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

// A component that is a link where a folder was wanted reads as ELOOP, as
// openat2 reports it.
int component_failed(int at, const std::string &name) {
    const int e = errno;
    struct stat st;
    if (e == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
    else errno = e;
    return -1;
}

std::vector<std::string> split(std::string_view p) {
    std::vector<std::string> comps;
    for (std::size_t at = 0; at < p.size();) {
        while (at < p.size() && p[at] == '/') ++at;
        if (at >= p.size()) break;
        std::size_t end = p.find('/', at);
        if (end == std::string_view::npos) end = p.size();
        comps.emplace_back(p.substr(at, end - at));
        at = end;
    }
    return comps;
}

// Root's: nobody else can put a name in it, swap it or mount on it.
bool roots(const struct stat &st) { return root_only_dir(st); }

// More than any mount table a machine of this kind holds; a longer one is
// not read on, and what it did not reach counts as a user's.
constexpr std::size_t kMountTableMax = 4u << 20;

// The mount table as last read, kept while the kernel says it has not
// changed: a poll of the table's own descriptor reports POLLPRI once a
// mount came or went. Without it every crossing into a volume on an
// anonymous device (tmpfs, btrfs) read the whole table again.
struct MountTable {
    std::mutex m;
    int fd = -1;
    ino_t ns = 0;  // the mount namespace the descriptor watches
    std::string text;
    bool whole = false;
};

MountTable &mount_table();

// A child shares the parent's open descriptor, and with it the table's
// change mark: were the child to read it, the parent would miss the change.
// The child starts again with a descriptor of its own.
void mount_table_lock() { mount_table().m.lock(); }
void mount_table_unlock() { mount_table().m.unlock(); }
void mount_table_forget() {
    MountTable &t = mount_table();
    if (t.fd >= 0) ::close(t.fd);
    t.fd = -1;
    t.text.clear();
    t.whole = false;
    t.m.unlock();
}

MountTable &mount_table() {
    static MountTable *t = [] {
        auto *made = new MountTable;  // never destroyed: used until exit
        (void)::pthread_atfork(mount_table_lock, mount_table_unlock, mount_table_forget);
        return made;
    }();
    return *t;
}

// Whether t.text is the table of the caller's mount namespace as it is now.
bool mount_table_current(MountTable &t, ino_t ns) {
    if (t.fd < 0 || t.ns != ns) return false;
    struct pollfd p {t.fd, POLLPRI, 0};
    int r;
    do r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r == 0;
}

bool mount_table_read(MountTable &t, ino_t ns) {
    if (t.fd >= 0 && t.ns != ns) {
        ::close(t.fd);
        t.fd = -1;
    }
    if (t.fd < 0) {
        t.fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (t.fd < 0) return false;
        t.ns = ns;
        // The first poll reports the table as changed: taken here, before
        // the read, so the next one tells only what comes after it.
        struct pollfd p {t.fd, POLLPRI, 0};
        (void)::poll(&p, 1, 0);
    } else if (::lseek(t.fd, 0, SEEK_SET) != 0) {
        return false;
    }
    t.text.clear();
    t.whole = false;
    char buf[16384];
    while (t.text.size() < kMountTableMax) {
        const ssize_t n = ::read(t.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            t.text.clear();
            return false;
        }
        if (n == 0) {
            t.whole = true;
            break;
        }
        t.text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The mount table's first line for a file system on device dev, "" when
// there is none; nothing when the table could not be read whole.
std::optional<std::string> mount_line(dev_t dev) {
    struct stat nsSt {};
    if (::stat("/proc/thread-self/ns/mnt", &nsSt) != 0) nsSt.st_ino = 0;
    MountTable &t = mount_table();
    const std::lock_guard<std::mutex> hold(t.m);
    if (!mount_table_current(t, nsSt.st_ino) && !mount_table_read(t, nsSt.st_ino)) return std::nullopt;
    const std::string &table = t.text;
    // "<id> <parent> <major>:<minor> ..."
    const std::string devField = ' ' + std::to_string(major(dev)) + ':' + std::to_string(minor(dev)) + ' ';
    for (std::size_t at = 0; at < table.size();) {
        std::size_t end = table.find('\n', at);
        if (end == std::string::npos) end = table.size();
        const std::size_t second = table.find(' ', table.find(' ', at) + 1);
        if (second < end && table.compare(second, devField.size(), devField) == 0)
            return table.substr(at, end - at);
        at = end + 1;
    }
    if (!t.whole) return std::nullopt;
    return std::string();
}

// The unfollowed look at name in dir that asks a mount there nothing, with
// what the resolution needs of a status: st's kind, mode, owner, device,
// inode. "" looks at dir itself.
bool look(int dir, const char *name, struct stat &st) {
    const int self = *name ? 0 : AT_EMPTY_PATH;
    struct statx sx;
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC | self,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO, &sx) != 0)
        return errno == ENOSYS && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW | self) == 0;
    std::memset(&st, 0, sizeof st);
    st.st_mode = sx.stx_mode;
    st.st_uid = sx.stx_uid;
    st.st_ino = sx.stx_ino;
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    return true;
}

// Whether seen, looked at in a folder on device dirDev, is the root of a
// mount a user made. fusermount is setuid: a user may mount a program of
// their own over a folder they own, and it may answer anything, or never.
// So the mount is judged by the table, never by what it says of itself.
// Only root mounts a block device's file system; a FUSE mount is the user's
// unless its "user_id" is 0 (root's own, an NTFS volume the library mounted).
bool users_mount(const struct stat &seen, dev_t dirDev) {
    if (seen.st_dev == dirDev || major(seen.st_dev) != 0) return false;
    // A table that cannot be read keeps root out; a device it does not list
    // is no mount (a subvolume's, an overlay layer's own number for its files).
    const std::optional<std::string> found = mount_line(seen.st_dev);
    if (!found) return true;
    const std::string &line = *found;
    if (line.empty()) return false;
    const std::size_t sep = line.find(" - ");
    if (sep == std::string::npos) return true;
    // " - <type> <source> <options>"
    const std::string rest = line.substr(sep + 3);
    const std::string type = rest.substr(0, rest.find(' '));
    if (type != "fuse" && type != "fuseblk" && type.rfind("fuse.", 0) != 0) return false;
    const std::size_t opts = rest.rfind(' ');
    std::string o(1, ',');
    if (opts != std::string::npos) o.append(rest, opts + 1, std::string::npos);
    o += ',';
    return o.find(",user_id=0,") == std::string::npos;
}

bool users_mount(int dir, const char *name, dev_t dirDev) {
    struct stat st;
    return look(dir, name, st) && users_mount(st, dirDev);
}

constexpr int kMaxTrustedLinks = 8;

// How far a path runs through root's own folders, from "/" (or from the
// caller's folder, when that is root's): the last folder reached (dir), how
// many components that took, and whether that folder is itself root's.
// Inside root's folders another mount may be entered (a volume's mount
// point, a share mounted at its folder), and in an absolute path a link of
// root's directly in root's /var/services (the appliance's own service
// links, "homes" among them) is followed when its target is an absolute
// path that runs, by the same rule, to a folder of root's. Below, nothing
// crosses.
struct Prefix {
    UniqueFd dir;
    std::size_t used = 0;
    bool trusted = false;
};

bool trusted_folder(const std::string &path, int depth, UniqueFd &out);

// Whether comps[i], seen in the folder dir as seen (not followed), is one
// of root's links directly in root's /var/services whose absolute target is
// a folder of root's: that folder, in out.
bool service_link(int dir, const std::vector<std::string> &comps, std::size_t i, const struct stat &seen,
                  bool absolute, int depth, UniqueFd &out) {
    if (!S_ISLNK(seen.st_mode) || seen.st_uid != 0 || !absolute || i != 2 || comps[0] != "var" ||
        comps[1] != "services" || depth >= kMaxTrustedLinks)
        return false;
    char target[4096];
    const ssize_t n = ::readlinkat(dir, comps[i].c_str(), target, sizeof target - 1);
    if (n <= 0 || target[0] != '/') return false;
    target[n] = '\0';
    return trusted_folder(target, depth + 1, out);
}

Prefix trusted_prefix(UniqueFd start, const std::vector<std::string> &comps, std::size_t upto, bool absolute,
                      int depth) {
    Prefix at;
    at.dir = std::move(start);
    struct stat st;
    if (!at.dir || ::fstat(at.dir.get(), &st) != 0) return at;
    at.trusted = roots(st);
    while (at.trusted && at.used < upto) {
        const std::string &name = comps[at.used];
        if (name == "." || name == "..") break;
        // Held first (an O_PATH open asks a mount nothing), then looked at
        // as held: what is judged is what the walk goes on from.
        UniqueFd next(::openat(at.dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat now;
        if (!next || !look(next.get(), "", now) || users_mount(now, st.st_dev)) break;
        if (S_ISLNK(now.st_mode)) {
            if (!service_link(at.dir.get(), comps, at.used, now, absolute, depth, next) || ::fstat(next.get(), &now) != 0)
                break;
        } else if (!S_ISDIR(now.st_mode)) {
            break;
        }
        at.dir = std::move(next);
        at.trusted = roots(now);
        st = now;
        ++at.used;
    }
    return at;
}

UniqueFd root_dir() { return UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// Whether the whole of path is root's by that rule, out its folder.
bool trusted_folder(const std::string &path, int depth, UniqueFd &out) {
    const std::vector<std::string> comps = split(path);
    Prefix p = trusted_prefix(root_dir(), comps, comps.size(), true, depth);
    if (p.used != comps.size() || !p.trusted) return false;
    out = std::move(p.dir);
    return true;
}

// One component at a time, each folder by O_PATH|O_NOFOLLOW, checked to be
// a folder on the device of the one before it before the next is looked up
// in it; the opened file too, unless xdev lets it be another mount.
int resolve_walk(int base, const std::vector<std::string> &comps, bool trailingSlash, int flags, mode_t mode,
                 bool xdev) {
    if (comps.empty()) return ::openat(base, ".", flags, mode);
    UniqueFd cur;
    struct stat st;
    if (::fstatat(base, ".", &st, 0) != 0) return -1;
    const dev_t dev = st.st_dev;
    for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
        UniqueFd next(::openat(base, comps[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return component_failed(base, comps[i]);
        // Looked at, not asked: a user's mount there may never answer.
        if (!look(next.get(), "", st)) return failed(next);
        if (!S_ISDIR(st.st_mode)) {
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return -1;
        }
        if (st.st_dev != dev) {
            errno = EXDEV;
            return -1;
        }
        cur = std::move(next);
        base = cur.get();
    }
    // Another mount is refused before its file system is asked to open.
    if (!xdev && look(base, comps.back().c_str(), st) && st.st_dev != dev) {
        errno = EXDEV;
        return -1;
    }
    UniqueFd fd(::openat(base, comps.back().c_str(), flags | O_NOFOLLOW | (trailingSlash ? O_DIRECTORY : 0), mode));
    if (!fd) return component_failed(base, comps.back());
    if (!xdev) {
        if (::fstat(fd.get(), &st) != 0) return failed(fd);
        if (st.st_dev != dev) {
            errno = EXDEV;
            return -1;
        }
    }
    return fd.release();
}

}  // namespace

void test::set_tree_walk_forced(bool forced) { g_walk_forced = forced; }
void test::set_tree_open_hook(std::function<void(int, const char *)> hook) { open_hook() = std::move(hook); }

namespace tree {

int open_at(int dirfd, const char *path, int flags, mode_t mode) {
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    if (const auto &h = open_hook()) h(dirfd, path);
    // openat2 takes nothing but these beside O_PATH.
    flags |= (flags & O_PATH) ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
    const std::string_view p(path);
    if (p.empty()) {
        errno = ENOENT;
        return -1;
    }
    const std::vector<std::string> comps = split(p);
    const bool trailingSlash = p.back() == '/';
    // An absolute path's run through root's own folders is resolved once;
    // the rest starts from its last folder.
    Prefix at;
    const std::size_t upto = comps.empty() ? 0 : comps.size() - 1;
    if (p.front() == '/') {
        at = trusted_prefix(root_dir(), comps, upto, true, 0);
        if (!at.dir) return -1;
    } else {
        // From the caller's folder, only while it is root's: a walk inside
        // a tree others write pays one look.
        // A single name has no folder to walk: whether its own is root's
        // is all there is to learn.
        struct stat st;
        if (::fstatat(dirfd, ".", &st, 0) == 0 && roots(st)) {
            if (upto == 0) at.trusted = true;
            else
                at = trusted_prefix(UniqueFd(::openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)), comps, upto,
                                    false, 0);
        }
    }
    // The last component may be such a link of root's too (the folder of
    // homes itself): what it leads to is opened.
    if (p.front() == '/' && at.trusted && at.used == upto && comps.size() == 3 && comps[0] == "var" &&
        comps[1] == "services") {
        struct stat seen;
        UniqueFd linked;
        if (::fstatat(at.dir.get(), comps.back().c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            service_link(at.dir.get(), comps, at.used, seen, true, 0, linked))
            return ::openat(linked.get(), ".", flags, mode);
    }
    const int base = at.dir ? at.dir.get() : dirfd;
    // The last component may be another mount only where it stands in a
    // folder of root's (a volume's mount point).
    const bool xdev = at.trusted && at.used + 1 == comps.size();
    if (xdev) {
        struct stat dir;
        if (::fstat(base, &dir) == 0 && users_mount(base, comps.back().c_str(), dir.st_dev)) {
            errno = EXDEV;
            return -1;
        }
    }
    if (!g_walk_forced && !g_no_openat2) {
        std::string rest;
        for (std::size_t i = at.used; i < comps.size(); ++i) {
            if (!rest.empty()) rest += '/';
            rest += comps[i];
        }
        if (!rest.empty() && trailingSlash) rest += '/';
        const int fd = resolve_openat2(base, rest.empty() ? "." : rest.c_str(), flags, mode, xdev);
        if (fd >= 0 || errno != ENOSYS) return fd;
        g_no_openat2 = true;
    }
    const std::vector<std::string> tail(comps.begin() + static_cast<std::ptrdiff_t>(at.used), comps.end());
    return resolve_walk(base, tail, trailingSlash, flags, mode, xdev);
}

int open_name(int dirfd, const struct stat &dirSt, const char *name, int flags, mode_t mode) {
    if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return open_at(dirfd, name, flags, mode);
    if (const auto &h = open_hook()) h(dirfd, name);
    flags |= (flags & O_PATH) ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
    // As open_at for a single name: a mount at it is entered only where it
    // stands in a folder of root's.
    const bool xdev = roots(dirSt);
    if (xdev && users_mount(dirfd, name, dirSt.st_dev)) {
        errno = EXDEV;
        return -1;
    }
    if (!g_walk_forced && !g_no_openat2) {
        const int fd = resolve_openat2(dirfd, name, flags, mode, xdev);
        if (fd >= 0 || errno != ENOSYS) return fd;
        g_no_openat2 = true;
    }
    return resolve_walk(dirfd, {std::string(name)}, false, flags, mode, xdev);
}

UniqueFd open_file(int dirfd, const std::string &path, int flags, mode_t mode, struct stat *st) {
    UniqueFd fd(open_at(dirfd, path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK, mode));
    if (!fd) return fd;
    struct stat s;
    if (::fstat(fd.get(), &s) != 0) {
        failed(fd);
        return fd;
    }
    if (!S_ISREG(s.st_mode)) {
        fd.reset();
        errno = S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
        return fd;
    }
    if (!(flags & O_NONBLOCK) && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        failed(fd);
        return fd;
    }
    if (flags & O_TRUNC) {
        if (::ftruncate(fd.get(), 0) != 0) {
            failed(fd);
            return fd;
        }
        s.st_size = 0;
    }
    if (st) *st = s;
    return fd;
}

UniqueFd open_dir(int dirfd, const std::string &path, struct stat *st) {
    UniqueFd fd(open_at(dirfd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
    if (fd && st && ::fstat(fd.get(), st) != 0) failed(fd);
    return fd;
}

At open_parent(int dirfd, std::string_view path) {
    At out;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") {
        errno = EINVAL;
        return out;
    }
    std::string parent = slash == std::string_view::npos ? std::string(".")
                         : slash == 0                     ? std::string("/")
                                                          : std::string(path.substr(0, slash));
    out.dir = open_dir(dirfd, parent);
    if (out.dir) out.name = name;
    return out;
}

namespace {

// Who may change the entries of a folder: only root and the caller (kOwn);
// anyone may add names, but only root and the caller change theirs (a
// sticky folder of root's or the caller's, as /tmp); anyone (kOpen).
enum class Kind { kOwn, kSticky, kOpen };

bool ours(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

Kind kind_of(const struct stat &st) {
    if (!S_ISDIR(st.st_mode) || !ours(st.st_uid)) return Kind::kOpen;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return Kind::kOwn;
    return (st.st_mode & S_ISVTX) ? Kind::kSticky : Kind::kOpen;
}

constexpr int kMaxNamedLinks = 40;

}  // namespace

Named resolve_named(const char *path, bool nofollow) {
    Named out;
    if (!path || !*path) {
        errno = path ? ENOENT : EFAULT;
        return out;
    }
    if (const auto &h = open_hook()) h(AT_FDCWD, path);
    std::vector<std::string> todo = split(path);
    std::reverse(todo.begin(), todo.end());
    UniqueFd dir(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!dir || ::fstat(dir.get(), &st) != 0) return out;
    Kind kind = kind_of(st);
    int links = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".") continue;
        if (kind == Kind::kOpen) {
            // Others write here: no link and no other mount from now on.
            std::string rest = name;
            while (!todo.empty()) {
                rest += '/';
                rest += todo.back();
                todo.pop_back();
            }
            At at = open_parent(dir.get(), rest);
            if (!at) {
                // A lone "..": the folder above, opened as a folder.
                if (errno != EINVAL || rest != "..") return out;
                at.dir = open_dir(dir.get(), rest);
                if (!at.dir) return out;
                at.name.assign(1, '.');
            }
            out.dir = std::move(at.dir);
            out.name = std::move(at.name);
            out.trusted = false;
            return out;
        }
        struct stat seen;
        if (!look(dir.get(), name.c_str(), seen)) {
            // A missing last name is for the caller to make; one missing on
            // the way fails as the walk would.
            if (errno != ENOENT || !todo.empty() || name == "..") return out;
            out.dir = std::move(dir);
            out.name = std::move(name);
            out.trusted = kind == Kind::kOwn;
            return out;
        }
        // A mount a user made is never entered, whatever it says of itself.
        if (name != ".." && users_mount(seen, st.st_dev)) {
            errno = EXDEV;
            return out;
        }
        const bool last = todo.empty();
        if (S_ISLNK(seen.st_mode) && !(last && nofollow)) {
            // Followed only where nobody else could have put it.
            if (kind == Kind::kSticky && !ours(seen.st_uid)) {
                errno = ELOOP;
                return out;
            }
            if (++links > kMaxNamedLinks) {
                errno = ELOOP;
                return out;
            }
            char target[4096];
            const ssize_t n = ::readlinkat(dir.get(), name.c_str(), target, sizeof target - 1);
            if (n <= 0) {
                if (n == 0) errno = ENOENT;
                return out;
            }
            target[n] = '\0';
            std::vector<std::string> more = split(std::string_view(target, static_cast<std::size_t>(n)));
            // A target that ends in '/' names a folder: "." keeps that.
            if (target[n - 1] == '/' && last) more.emplace_back(".");
            todo.insert(todo.end(), more.rbegin(), more.rend());
            if (target[0] == '/') {
                dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!dir || ::fstat(dir.get(), &st) != 0) return out;
                kind = kind_of(st);
            }
            if (todo.empty()) {
                // A link to "/" or to ".": the folder itself.
                out.dir = std::move(dir);
                out.name.assign(1, '.');
                out.trusted = kind == Kind::kOwn;
                return out;
            }
            continue;
        }
        if (last && name != "..") {
            out.dir = std::move(dir);
            out.name = std::move(name);
            out.trusted = kind == Kind::kOwn;
            return out;
        }
        if (!S_ISDIR(seen.st_mode)) {
            errno = ENOTDIR;
            return out;
        }
        UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next || ::fstat(next.get(), &st) != 0) return out;
        if (name != ".." && !same_file(st, seen)) {
            errno = ESTALE;
            return out;
        }
        // In a sticky folder a folder of root's or the caller's stays
        // theirs; another's is kOpen.
        kind = kind_of(st);
        dir = std::move(next);
        if (todo.empty()) {
            out.dir = std::move(dir);
            out.name.assign(1, '.');
            out.trusted = kind == Kind::kOwn;
            return out;
        }
    }
    out.dir = std::move(dir);
    out.name.assign(1, '.');
    out.trusted = kind == Kind::kOwn;
    return out;
}

int open_named(const char *path, int flags, mode_t mode) {
    // A read of a path with no link on it at all is the kernel's one walk.
    if (path && !(flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_PATH)) && !g_walk_forced && !g_no_openat2) {
        if (const auto &h = open_hook()) h(AT_FDCWD, path);
        // A mount on the way (a volume's, or a user's own) is left to the
        // walk below, which tells them apart.
        const int fd = resolve_openat2(AT_FDCWD, path, flags | O_CLOEXEC | O_NOCTTY, 0, false);
        if (fd >= 0 || (errno != ELOOP && errno != ENOSYS && errno != EXDEV)) return fd;
    }
    Named n = resolve_named(path, (flags & O_NOFOLLOW) != 0);
    if (!n.dir) return -1;
    flags |= O_NOFOLLOW | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
    if (n.trusted) return ::openat(n.dir.get(), n.name.c_str(), flags, mode);
    struct stat st;
    if (::fstat(n.dir.get(), &st) != 0) return -1;
    return open_name(n.dir.get(), st, n.name.c_str(), flags, mode);
}

std::string named_path(const Named &n, const char *path) {
    if (n.trusted) return path;
    return fd_path(n.dir.get()) + "/" + n.name;
}

int remove_same(int parent, const char *name, const struct stat &was) {
    struct stat now;
    if (::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!same_file(now, was)) {
        errno = ESTALE;
        return -1;
    }
    return ::unlinkat(parent, name, S_ISDIR(now.st_mode) ? AT_REMOVEDIR : 0);
}

int rename_same(int fromDir, const char *from, int toDir, const char *to, const struct stat &was, unsigned flags) {
    struct stat now;
    if (::fstatat(fromDir, from, &now, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!same_file(now, was)) {
        errno = ESTALE;
        return -1;
    }
    if (flags == RENAME_NOREPLACE) return rename_noreplace(fromDir, from, toDir, to);
    return flags ? ::renameat2(fromDir, from, toDir, to, flags) : ::renameat(fromDir, from, toDir, to);
}

int copy_special(int srcDir, const char *name, const struct stat &st, int dstDir, const char *dstName) {
    if (S_ISFIFO(st.st_mode)) return ::mkfifoat(dstDir, dstName, st.st_mode & 0777);
    if (!S_ISLNK(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // One byte more than the link held when looked at: a longer target
    // means it was replaced meanwhile.
    const std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
    std::unique_ptr<char[]> target(new (std::nothrow) char[room + 1]);
    if (!target) {
        errno = ENOMEM;
        return -1;
    }
    const ssize_t n = ::readlinkat(srcDir, name, target.get(), room);
    if (n < 0) return -1;
    if (static_cast<std::size_t>(n) != room - 1) {
        errno = ESTALE;
        return -1;
    }
    target[static_cast<std::size_t>(n)] = '\0';
    return ::symlinkat(target.get(), dstDir, dstName);
}

}  // namespace tree
}  // namespace kest
