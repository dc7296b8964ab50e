#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ea_internal.h"
#include "kestguard.hpp"
#include "kesttree.hpp"
#include "platform/file_attr.h"

using namespace kest::sdk::ea;

namespace {

// A value is read whole into memory, and a stream loads its whole value
// area to add one: a user's file past this (a sparse one of any size costs
// them nothing) is not taken, nor one that takes what one stream gathers
// past it.
constexpr off_t kMaxAttrFileBytes = off_t{64} << 20;

// Only a regular file with one name (a second name may be anyone's file),
// of room bytes at most.
bool read_whole_at(int dirfd, const char *name, off_t room, std::vector<unsigned char> &out) {
    kest::UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    if (st.st_size > room) return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    return read_at(fd.get(), out.data(), out.size(), 0) == out.size();
}

bool present(int dir, const std::string &name) {
    struct stat st;
    return dir >= 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The entry's "@eaDir", made as KESTEAMkdir makes it when there is none.
bool ensure_ea(Companions &c) {
    if (c.ea >= 0) return true;
    if (KESTEAMkdir(0, c.eaPath.c_str()) != 0) return false;
    c.made.reset(open_folder(c.dir, c.dirSt, kEaDir));
    if (!c.made || ::fstat(c.made.get(), &c.eaSt) != 0) {
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        return false;
    }
    c.ea = c.made.get();
    return true;
}

int remove_own_if_empty(const Companions &c) {
    if (c.ea < 0 || ::unlinkat(c.ea, c.own.c_str(), AT_REMOVEDIR) == 0) return 0;
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) return 0;
    KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
    return -1;
}

// What the attribute upgrade looks at: the entry's folder of one file per
// attribute (the newest access time among them) and its "._" file's.
struct AttrFiles {
    kest::UniqueFd own;
    std::vector<std::string> names;
    long latest = -1, adTime = -1;
};

// KESTEACheckADFile of the "._" file in the folder held, and its access time.
long ad_time(const Companions &c) {
    kest::UniqueFd fd(::openat(c.dir, c.ad.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    unsigned char magic[4];
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || read_at(fd.get(), magic, 4, 0) != 4 ||
        get_be32(magic) != kAdMagic || !present(c.dir, c.entry))
        return -1;
    return st.st_atime;
}

// 1 when the stream is there; 0 with files filled; 2 when a "._" file
// cannot be named (nothing to do).
int attr_files(Companions &c, AttrFiles &f) {
    if (present(c.ea, c.eas)) return 1;
    if (c.ea >= 0) f.own.reset(open_folder(c.ea, c.eaSt, c.own.c_str()));
    if (f.own) {
        kest::tree::Listing list(f.own.get());
        kest::tree::Entry e;
        while (list.next(e)) {
            if (e.name.compare(0, 4, "KEST") == 0 || e.name.find(':') != std::string::npos) continue;
            struct stat st;
            if (::fstatat(f.own.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            f.names.push_back(e.name);
            if (st.st_atime > f.latest) f.latest = st.st_atime;
        }
    }
    if (c.ad.empty()) return 2;
    f.adTime = ad_time(c);
    return 0;
}

// The files gathered into the stream out holds; gathered receives those
// taken. -1 when the stream could not be opened.
int gather(int out, const AttrFiles &f, bool durable, std::vector<std::string> &gathered) {
    KEST_EAS *eas = KESTEASOpen(out, KEST_EAS_LOCK_WRITE);
    if (!eas) return -1;
    off_t room = kMaxAttrFileBytes;
    for (const std::string &n : f.names) {
        std::vector<unsigned char> data;
        if (!read_whole_at(f.own.get(), n.c_str(), room, data)) {
            KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
            continue;
        }
        if (eas_write_unsynced(eas, n.c_str(), data.data(), static_cast<std::uint32_t>(data.size()),
                               KEST_EAS_WRITE_OVERWRITE) != 0) {
            KEST_LOG_ERR("KESTEASWrite error, KestErr=" KEST_ERR_FMT, KEST_ERR_ARGS);
            continue;
        }
        room -= static_cast<off_t>(data.size());
        gathered.push_back(n);
    }
    // Once, before any file it holds goes.
    if (durable && !gathered.empty() && KESTEASFlush(eas) != 0) {
        KEST_LOG_ERR("KESTEASWrite error, KestErr=" KEST_ERR_FMT, KEST_ERR_ARGS);
        gathered.clear();
    }
    KESTEASClose(eas);
    return 0;
}

}  // namespace

namespace {
// As KESTEAADPath names a "._" file, in a buffer of 4 096.
bool ad_nameable(const PathParts &p) { return p.name.size() <= 253 && p.dir.size() + 2 + p.name.size() < 4096; }
}  // namespace

kest::sdk::ea::Companions kest::sdk::ea::companions_of(int dir, const struct stat &dirSt, int ea,
                                                       const struct stat &eaSt, const std::string &entry,
                                                       const std::string &path) {
    Companions c;
    c.dir = dir;
    c.dirSt = dirSt;
    c.ea = ea;
    c.eaSt = eaSt;
    c.entry = c.own = entry;
    const std::string streams = shortened(entry) + "@";
    c.res = streams + kStreamResource;
    c.eas = streams + kStreamEa;
    PathParts p = split_path(path);
    p.name = entry;
    if (ad_nameable(p)) c.ad = "._" + entry;
    c.path = path;
    c.eaPath = p.dir + kEaDir;
    return c;
}

// One file per attribute in the entry's own EA directory, or a "._" file,
// become the attribute stream, whichever is newer.
int kest::sdk::ea::upgrade_attr_stream_at(Companions &c) {
    AttrFiles f;
    const int looked = attr_files(c, f);
    if (looked == 1) return 1;
    if (looked == 2) return 0;
    int rc = 0;
    if (f.names.empty() && f.adTime < 0) {
        rc = 2;
    } else if (!f.names.empty() && f.latest > f.adTime) {
        if (!ensure_ea(c)) {
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            return -1;
        }
        kest::UniqueFd out = open_companion_out_at(c.ea, c.eas, 0777, O_RDWR);
        if (!out) {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        std::vector<std::string> gathered;
        if (gather(out.get(), f, true, gathered) != 0) return -1;
        // Only a stored value's file goes.
        for (const std::string &n : gathered) ::unlinkat(f.own.get(), n.c_str(), 0);
    } else {
        if (!ensure_ea(c)) return -1;
        if (::renameat(c.dir, c.ad.c_str(), c.ea, c.eas.c_str()) != 0) {
            KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
            return -1;
        }
    }
    if (remove_own_if_empty(c) != 0) return -1;
    return rc;
}

int kest::sdk::ea::gather_attr_files_at(Companions &c, int into, const std::string &name,
                                        std::vector<std::string> &gathered) {
    AttrFiles f;
    if (attr_files(c, f) != 0 || f.names.empty() || f.latest <= f.adTime) return 0;
    kest::UniqueFd out = open_companion_out_at(into, name, 0777, O_RDWR);
    if (!out) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (gather(out.get(), f, false, gathered) != 0) return -1;
    return 1;
}

// The older "KEST:Resource" inside the entry's own EA directory moves to
// the resource stream; its Finder and file flags become the file's mode
// and hidden attribute.
int kest::sdk::ea::upgrade_resource_at(Companions &c) {
    if (present(c.ea, c.res)) return 1;
    kest::UniqueFd own(c.ea >= 0 ? open_folder(c.ea, c.eaSt, c.own.c_str()) : -1);
    if (!own || !present(own.get(), kOldResource)) return 2;
    if (::renameat(own.get(), kOldResource, c.ea, c.res.c_str()) != 0) {
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return remove_own_if_empty(c);
    }
    kest::UniqueFd fd(::openat(c.ea, c.res.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat fst;
    AdHeadDisk head;
    if (!fd || ::fstat(fd.get(), &fst) != 0 || read_at(fd.get(), &head, sizeof head, 0) != sizeof head ||
        get_be32(head.version) != kAdVersion2) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return remove_own_if_empty(c);
    }
    const unsigned count = get_be16(head.count);
    long finderAt = -1, fileInfoAt = -1;
    for (unsigned i = 0; i < count; ++i) {
        AdEntryDisk e;
        if (read_at(fd.get(), &e, sizeof e, static_cast<off_t>(sizeof head + i * sizeof e)) != sizeof e) break;
        const std::uint32_t id = get_be32(e.id);
        if (id == kIdFinderInfo) finderAt = get_be32(e.offset) + 8L;
        if (id == kIdFileInfo) fileInfoAt = get_be32(e.offset) + 2L;
    }
    unsigned char finderFlags = 0, fileAttr[2] = {0, 0};
    const bool haveFinder = finderAt >= 0 && read_at(fd.get(), &finderFlags, 1, finderAt) == 1;
    const bool haveFileInfo = fileInfoAt >= 0 && read_at(fd.get(), fileAttr, 2, fileInfoAt) == 2;
    if (!haveFinder && !haveFileInfo) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return remove_own_if_empty(c);
    }
    const unsigned attr = get_be16(fileAttr);
    // The file's name is its users' to change: the mode and the bit go on
    // what it names now, reached through no link, and only a folder or a
    // file with no other name (nothing that an open could wait on).
    kest::UniqueFd file(kest::tree::open_at(c.byPath ? AT_FDCWD : c.dir, (c.byPath ? c.path : c.entry).c_str(),
                                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (!file || ::fstat(file.get(), &st) != 0 || !((S_ISREG(st.st_mode) && st.st_nlink == 1) || S_ISDIR(st.st_mode)))
        return remove_own_if_empty(c);
    KEST_STAT kst{};
    const bool haveStat = KLIBCFileFStat(file.get(), 0, &kst) == 0;
    const bool hidden = (haveFinder && (finderFlags & 0x40)) || (haveFileInfo && (attr & 0x0001)) ||
                        (haveStat && (kst.st_attr & 0x04));
    const bool readOnly = (haveFileInfo && (attr & 0x0020)) || (haveStat && !(kst.st_mode & 0222));
    (void)::fchmod(file.get(), readOnly ? (st.st_mode & 07555) : (st.st_mode | 0222));
    if (hidden)
        kest::platform::file_attr_hidden(file.get());
    else
        kest::platform::file_attr_not_hidden(file.get());
    return remove_own_if_empty(c);
}

namespace {

int upgrade_named(const char *path, const char *stream) {
    const std::string old = ea_path(0, path, stream);
    std::string current = old;
    const std::size_t colon = current.rfind(':');
    if (colon != std::string::npos) current[colon] = '@';
    if (exists_nofollow(current)) return 1;
    if (!exists_nofollow(old)) return 2;
    if (!verified(old) || !verified(current)) {
        // A link at either name is not moved, nor moved onto.
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return -1;
    }
    (void)move_companion(old, current);
    return 0;
}

int ea_upgrade(const char *path, const char *stream) {
    const bool attr = std::strcmp(stream, kStreamEa) == 0;
    if (attr || std::strcmp(stream, kStreamResource) == 0) {
        // The path's folder reached through no link; the rest by descriptor.
        Located loc = locate(path);
        // Nothing to upgrade where the folder cannot be reached; a "._" file
        // that cannot be named answers 0 there as below.
        if (!loc) return attr && !ad_nameable(split_path(path)) ? 0 : 2;
        struct stat dirSt {}, eaSt {};
        if (::fstat(loc.dir.get(), &dirSt) != 0) return 2;
        kest::UniqueFd ea(open_folder(loc.dir.get(), dirSt, kEaDir));
        if (ea && ::fstat(ea.get(), &eaSt) != 0) ea.reset();
        Companions c = companions_of(loc.dir.get(), dirSt, ea ? ea.get() : -1, eaSt, split_path(path).name, path);
        c.byPath = true;
        return attr ? upgrade_attr_stream_at(c) : upgrade_resource_at(c);
    }
    if (std::strncmp(stream, "KEST", 4) != 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return upgrade_named(path, stream);
}

}  // namespace

extern "C" int KESTEAUpgrade(const char *szPath, const char *szStream) noexcept {
    if (!szPath || !szStream) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, ea_upgrade(szPath, szStream));
}
