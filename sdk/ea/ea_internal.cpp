/*
 * Holds the helpers the attribute calls share. They convert the big-endian stream header to and
 * from its in-memory form, split and locate paths without following links, raise the effective
 * user to root and back, copy or move companion files between held folders, build companion paths
 * inside "@eaDir", and remove an "@eaDir" that is left empty. Most path helpers go through locate,
 * which yields a held parent folder and a last name, and then act with the *at calls on that pair.
 * Tests may replace the file-system probe and the index calls through the test namespace.
 */
#include "ea_internal.h"
#include "kestfd.hpp"

#include <dirent.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ea_native_names.h"
#include "kesttree.hpp"
#include "platform/file_attr.h"

namespace kest::sdk::ea {

// ---- the stream header ------------------------------------------------------

void encode_header(const KEST_EAS_HEADER &h, unsigned char out[kEasHeaderSize]) {
    EasHeaderDisk d;
    // Zeroed so that bytes with no field of their own are written as zero.
    std::memset(&d, 0, sizeof d);
    put_be32(d.head.magic, h.magic);
    put_be32(d.head.version, h.version);
    std::memcpy(d.head.filler, h.filler, sizeof d.head.filler);
    put_be16(d.head.count, h.entryCount);
    for (int i = 0; i < 2; ++i) {
        put_be32(d.ad[i].id, h.ad[i].id);
        put_be32(d.ad[i].offset, h.ad[i].offset);
        put_be32(d.ad[i].length, h.ad[i].length);
    }
    std::memcpy(d.finderInfo, h.finderInfo, sizeof d.finderInfo);
    std::memcpy(d.pad, h.pad, sizeof d.pad);
    put_be32(d.attrMagic, h.attrMagic);
    put_be32(d.debugTag, h.debugTag);
    put_be32(d.totalSize, h.totalSize);
    put_be32(d.dataStart, h.dataStart);
    put_be32(d.dataLength, h.dataLength);
    // The three reserved words are stored one after another, 4 bytes apart.
    for (int i = 0; i < 3; ++i) put_be32(d.reserved + 4 * i, h.reserved[i]);
    put_be16(d.flags, h.flags);
    put_be16(d.attrCount, h.attrCount);
    std::memcpy(out, &d, sizeof d);
}

void decode_header(const unsigned char in[kEasHeaderSize], KEST_EAS_HEADER &h) {
    EasHeaderDisk d;
    std::memcpy(&d, in, sizeof d);
    h.magic = get_be32(d.head.magic);
    h.version = get_be32(d.head.version);
    std::memcpy(h.filler, d.head.filler, sizeof h.filler);
    h.entryCount = get_be16(d.head.count);
    for (int i = 0; i < 2; ++i) {
        h.ad[i].id = get_be32(d.ad[i].id);
        h.ad[i].offset = get_be32(d.ad[i].offset);
        h.ad[i].length = get_be32(d.ad[i].length);
    }
    std::memcpy(h.finderInfo, d.finderInfo, sizeof h.finderInfo);
    std::memcpy(h.pad, d.pad, sizeof h.pad);
    h.attrMagic = get_be32(d.attrMagic);
    h.debugTag = get_be32(d.debugTag);
    h.totalSize = get_be32(d.totalSize);
    h.dataStart = get_be32(d.dataStart);
    h.dataLength = get_be32(d.dataLength);
    for (int i = 0; i < 3; ++i) h.reserved[i] = get_be32(d.reserved + 4 * i);
    h.flags = get_be16(d.flags);
    h.attrCount = get_be16(d.attrCount);
}

// A fresh header has an empty resource fork at 82, directly after the 32 bytes of Finder
// information at 50. Attribute data starts right after the header.
void new_header(KEST_EAS_HEADER &h) {
    std::memset(&h, 0, sizeof h);
    h.magic = kAdMagic;
    h.version = kAdVersion2;
    std::memcpy(h.filler, "Mac OS X        ", sizeof h.filler);
    h.entryCount = 2;
    h.ad[0] = {kIdFinderInfo, 50, 32};
    h.ad[1] = {kIdResourceFork, 82, 0};
    h.attrMagic = kAttrMagic;
    h.dataStart = kEasHeaderSize;
}

// ---- I/O ----------------------------------------------------------------------

std::size_t read_at(int fd, void *buf, std::size_t n, off_t off) {
    // A failed read reports 0 bytes, so callers only need to compare the result with the count
    // they asked for.
    const ssize_t done = kest::read_all_at(fd, buf, n, off);
    return done < 0 ? 0 : static_cast<std::size_t>(done);
}

// ---- paths ----------------------------------------------------------------------

PathParts split_path(std::string_view path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(p)};
    return {std::string(p.substr(0, slash + 1)), std::string(p.substr(slash + 1))};
}

Located locate(const std::string &path) {
    Located out;
    // ".." after the first "@eaDir" would climb out of the companions.
    bool inEa = false;
    for (std::size_t at = 0; at < path.size();) {
        while (at < path.size() && path[at] == '/') ++at;
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string_view c(path.data() + at, end - at);
        // Once an "@eaDir" component has been seen, a ".." with more path after it fails with
        // EINVAL.
        if (inEa && c == ".." && end < path.size()) {
            errno = EINVAL;
            return out;
        }
        if (c == kEaDir) inEa = true;
        at = end;
    }
    // No link is followed on the way, above "@eaDir" either: a share's
    // folders are its users' to swap.
    kest::tree::At at = kest::tree::open_parent(AT_FDCWD, path);
    if (!at) {
        // A path made only of slashes reports ENOENT instead of EINVAL.
        if (errno == EINVAL && path.find_first_not_of('/') == std::string::npos) errno = ENOENT;
        return out;
    }
    out.dir = std::move(at.dir);
    out.name = std::move(at.name);
    return out;
}

int open_nofollow(const std::string &path, int flags, mode_t mode) {
    Located loc = locate(path);
    if (!loc) return -1;
    // O_NOFOLLOW applies to the last name, and locate has already refused links on the way to it.
    return ::openat(loc.dir.get(), loc.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int lstat_nofollow(const std::string &path, struct stat *st) {
    Located loc = locate(path);
    if (!loc) return -1;
    return ::fstatat(loc.dir.get(), loc.name.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

bool exists_nofollow(const std::string &path) {
    struct stat st;
    return lstat_nofollow(path, &st) == 0;
}

int unlink_nofollow(const std::string &path, bool directory) {
    Located loc = locate(path);
    if (!loc) return -1;
    return ::unlinkat(loc.dir.get(), loc.name.c_str(), directory ? AT_REMOVEDIR : 0);
}

int rename_nofollow(const std::string &from, const std::string &to) {
    Located a = locate(from);
    if (!a) return -1;
    Located b = locate(to);
    if (!b) return -1;
    return ::renameat(a.dir.get(), a.name.c_str(), b.dir.get(), b.name.c_str());
}

int remove_tree(const std::string &path) {
    Located loc = locate(path);
    // A path that is already gone counts as removed.
    if (!loc) return errno == ENOENT ? 0 : -1;
    struct stat st;
    if (::fstatat(loc.dir.get(), loc.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    return kest::tree::remove_all(loc.dir.get(), loc.name.c_str(), st);
}

// True when the path names nothing, or names something that is not a symbolic link. False when it
// cannot be located.
bool verified(const std::string &path) {
    Located loc = locate(path);
    if (!loc) return false;
    struct stat st;
    if (::fstatat(loc.dir.get(), loc.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return !S_ISLNK(st.st_mode);
}

// ---- root -------------------------------------------------------------------------

int RootScope::enter() {
    saved_ = ::geteuid();
    // Already root: nothing is switched, so restore does nothing.
    if (saved_ == 0) return 0;
    if (::seteuid(0) != 0) return -1;
    switched_ = true;
    return 0;
}

int RootScope::restore() {
    if (!switched_) return 0;
    switched_ = false;
    return ::seteuid(saved_);
}

// ---- companions copied in-process ---------------------------------------------------

UniqueFd open_companion_out(const std::string &path, mode_t mode, int access) {
    Located loc = locate(path);
    if (!loc) return {};
    return open_companion_out_at(loc.dir.get(), loc.name, mode, access);
}

UniqueFd open_companion_out_at(int dir, const std::string &name, mode_t mode, int access) {
    int excl = 0;
    // At most two rounds. The first open may reuse an existing file. If that file is a link, FIFO,
    // non-regular file or file with a second name, it is unlinked, and the second round uses
    // O_EXCL so only a new file is accepted. O_NONBLOCK keeps a FIFO from blocking the open, and
    // it is cleared before the descriptor is returned.
    for (int round = 0; round < 2; ++round) {
        UniqueFd fd = kest::tree::open_path(dir, name, access | O_CREAT | excl | O_NOFOLLOW | O_NONBLOCK, mode);
        struct stat st;
        if (fd && ::fstat(fd.get(), &st) == 0) {
            if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
                (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
                return fd;
            }
            // A folder yields EISDIR, which ends the loop and leaves the folder in place.
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        }
        fd.reset();
        // A folder stays; a link, FIFO or second name is replaced.
        if (errno != ELOOP && errno != EINVAL && errno != ENXIO) break;
        if (::unlinkat(dir, name.c_str(), 0) != 0) break;
        excl = O_EXCL;
    }
    return {};
}

int open_folder(int at, const struct stat &atSt, const char *name) {
    return kest::tree::open_name(at, atSt, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
}

int open_folder(const Located &loc) {
    struct stat st;
    if (!loc || ::fstat(loc.dir.get(), &st) != 0) return -1;
    return open_folder(loc.dir.get(), st, loc.name.c_str());
}

int copy_companion_fd(int in, const struct stat &st, const std::string &to) {
    Located loc = locate(to);
    if (!loc) return -1;
    return copy_companion_fd_at(in, st, loc.dir.get(), loc.name);
}

int copy_companion_fd_at(int in, const struct stat &st, int dir, const std::string &name) {
    UniqueFd out = open_companion_out_at(dir, name, st.st_mode & 0777);
    struct stat os;
    if (!out || ::fstat(out.get(), &os) != 0) return -1;
    // Writing onto the source itself would truncate it first, so that case is refused.
    if (kest::tree::same_file(os, st)) {
        errno = EINVAL;
        return -1;
    }
    // What the file held when it was opened, not what is added meanwhile;
    // its holes cost the destination nothing.
    kest::CopyWay way;
    // A file is treated as sparse when its allocated blocks cover less than its size. For example,
    // 8 blocks (4096 bytes) for a 1 MiB size counts as sparse.
    way.sparse = static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
    int err = 0;
    if (::ftruncate(out.get(), 0) != 0) err = errno;
    if (!err) {
        const kest::CopyStatus c = kest::copy_fd(in, out.get(), static_cast<std::uint64_t>(st.st_size), {}, way);
        if (!c.ok()) err = c.err ? c.err : EIO;
    }
    if (!err && ::fchmod(out.get(), st.st_mode & 0777) != 0) err = errno;
    if (!err) return 0;
    // A companion cut short is no companion: only the file made here goes.
    out.reset();
    (void)kest::tree::remove_same(dir, name.c_str(), os);
    errno = err;
    return -1;
}

int copy_companion_at(int from, const std::string &name, int to, const std::string &toName) {
    struct stat st;
    UniqueFd in = kest::tree::open_file(from, name, O_RDONLY, 0, &st);
    if (!in) return -1;
    return copy_companion_fd_at(in.get(), st, to, toName);
}

int move_companion_at(int from, const std::string &name, int to, const std::string &toName) {
    struct stat st;
    UniqueFd in = kest::tree::open_file(from, name, O_RDONLY, 0, &st);
    if (!in) return -1;
    // A rename is tried first. Only across file systems (EXDEV) is the file copied, and the source
    // is removed only after the copy succeeds.
    if (kest::tree::rename_same(from, name.c_str(), to, toName.c_str(), st) == 0) return 0;
    if (errno != EXDEV || copy_companion_fd_at(in.get(), st, to, toName) != 0) return -1;
    return kest::tree::remove_same(from, name.c_str(), st);
}

int copy_companion(const std::string &from, const std::string &to) {
    Located a = locate(from), b = locate(to);
    if (!a || !b) return -1;
    return copy_companion_at(a.dir.get(), a.name, b.dir.get(), b.name);
}

int move_companion(const std::string &from, const std::string &to) {
    Located a = locate(from), b = locate(to);
    if (!a || !b) return -1;
    return move_companion_at(a.dir.get(), a.name, b.dir.get(), b.name);
}

// ---- seams ---------------------------------------------------------------------------

namespace {

int (*g_fs_type_probe)(const char *) = nullptr;

// Without the file-index module: nothing queued, no media index.
void no_findex_add(const char *, const char *, int) {}
int no_media_index() { return 0; }
const char *no_normalize(const char *, char *, int) { return nullptr; }
int no_media_path(const char *, int *) { return 0; }

constexpr IndexCalls kWithoutIndex{no_findex_add, no_media_index, no_normalize, no_media_path};

// A test's calls, when it put some in.
const IndexCalls *g_index = nullptr;

}  // namespace

// Defined by index when it is linked.
extern const IndexCalls file_index_calls __attribute__((weak));

// A probe installed by a test replaces the real file-system type query.
int mkdir_fs_type(const char *path) { return g_fs_type_probe ? g_fs_type_probe(path) : KESTGetFSType(path, 0); }

const IndexCalls &index_calls() {
    if (g_index) return *g_index;
    // A table installed by a test comes first. Otherwise the weak symbol has a nonzero address
    // only when the index module is linked, and without it the do-nothing table answers.
    return &file_index_calls ? file_index_calls : kWithoutIndex;
}

namespace test {
void set_fs_type_probe(int (*probe)(const char *)) { g_fs_type_probe = probe; }
void set_index_calls(const IndexCalls *calls) { g_index = calls; }
const IndexCalls &calls_without_index() { return kWithoutIndex; }
}  // namespace test

int archive_bit_set(const char *path) {
    UniqueFd fd = xattr_target(path);
    const int rc = fd ? kest::platform::file_archive_set(fd.get()) : -1;
    if (rc < 0) {
        // errno is kept across setting the error state, which may change it.
        const int e = errno;
        KEST_SET_ERROR(fd ? KLIB_ERR_CHILD_FAILED : KLIB_ERR_OPEN_FAILED);
        errno = e;
    }
    return rc;
}

// ---- companion paths -------------------------------------------------------------------

namespace {
constexpr char kShortTable[] = "1234567890abcdefghijklmnopqrstuvwxyz-_=+';[]{}~`.!@#$%^&*() ";
static_assert(sizeof kShortTable == 61);
// Names longer than this are shortened to exactly this length.
constexpr std::size_t kShortLen = 242;

}  // namespace

std::string shortened(const std::string &name) {
    if (name.size() <= kShortLen) return name;
    int sum = 0;
    // The signed sum of bytes from index 241 to the end picks one table character. For example, a
    // sum of -7 folds to ((-7 % 60) + 60) % 60 = 53.
    for (std::size_t i = kShortLen - 1; i < name.size(); ++i) sum += static_cast<signed char>(name[i]);
    // A name with bytes of 0x80 and above sums below zero: fold into 0-59.
    const int r = ((sum % 60) + 60) % 60;
    std::string ext;
    const std::size_t from = name.size() - 6;
    const std::size_t dot = name.rfind('.');
    // An extension is kept only if its dot lies within the last 6 bytes. A 300-byte name ending in
    // ".jpeg" becomes its first 236 bytes, one table character and ".jpeg", which is 242 bytes in
    // all.
    if (dot != std::string::npos && dot >= from) ext = name.substr(dot);
    return name.substr(0, kShortLen - 1 - ext.size()) + kShortTable[r] + ext;
}

std::string ea_path(int mode, const char *path, const char *stream) {
    PathParts p = split_path(path);
    // A nonzero mode keeps streams flat in "@eaDir" as "<short name>@<stream>". Mode 0 gives each
    // name its own folder, so "/v/a" with stream "s" becomes "/v/@eaDir/a/s".
    if (mode) return p.dir + kEaDir + "/" + shortened(p.name) + "@" + stream;
    return p.dir + kEaDir + "/" + p.name + "/" + stream;
}

std::string dir_path(int mode, const char *path) {
    PathParts p = split_path(path);
    // A nonzero mode shares one "@eaDir" per folder; mode 0 points at the name's own folder inside
    // it.
    if (mode) return p.dir + kEaDir;
    return p.dir + kEaDir + "/" + p.name;
}

int remove_ea_dir_if_empty(const std::string &pathInside) {
    const std::size_t slash = pathInside.rfind('/');
    if (slash == std::string::npos) return -1;
    // The folder examined is the parent of pathInside, so "/v/@eaDir/x" examines "/v/@eaDir".
    const std::string dir = pathInside.substr(0, slash);
    // Only ever an "@eaDir": an emptied share folder passed by mistake stays.
    const std::size_t leaf = dir.rfind('/');
    if (dir.compare(leaf == std::string::npos ? 0 : leaf + 1, std::string::npos, kEaDir) != 0) return -1;
    Located loc = locate(dir);
    UniqueFd fd(open_folder(loc));
    if (!fd) {
        if (errno != ENOENT)
            KEST_LOG_BARE(LOG_ERR, "%s:%d(%s) failed to opendir %s, reason=%s.\n", KEST_SRC, __LINE__,
                          "EARemoveEADir", dir.c_str(), std::strerror(errno));
        return -1;
    }
    return remove_ea_dir_held(loc.dir.get(), loc.name.c_str(), std::move(fd));
}

int remove_ea_dir_held(int parent, const char *name, UniqueFd ea) {
    kest::tree::Listing list(ea.get());
    kest::tree::Entry e;
    bool cover = false;
    while (list.next(e)) {
        // Any entry other than a regular ".cover" file keeps the folder, and -1 is returned.
        if (e.name != ".cover" || e.type != DT_REG) return -1;
        cover = true;
    }
    if (list.error()) return -1;
    if (cover && ::unlinkat(ea.get(), ".cover", 0) != 0) return -1;
    // The folder's descriptor is closed before the folder itself is removed.
    ea.reset();
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : -1;
}

}  // namespace kest::sdk::ea
