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

bool read_whole_at(int dirfd, const char *name, std::vector<unsigned char> &out) {
    kest::UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    return read_at(fd.get(), out.data(), out.size(), 0) == out.size();
}

// One file per attribute in the path's own EA directory, or a "._" file,
// become the attribute stream, whichever is newer.
int upgrade_attr_stream(const char *path) {
    const std::string current = ea_path(1, path, kStreamEa);
    if (exists_nofollow(current)) return 1;
    const std::string own = dir_path(0, path);
    std::vector<std::string> names;
    long latest = -1;
    kest::UniqueFd ownFd;
    if (Located loc = locate(own))
        ownFd.reset(::openat(loc.dir.get(), loc.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (ownFd) {
        kest::tree::Listing list(ownFd.get());
        kest::tree::Entry e;
        while (list.next(e)) {
            if (e.name.compare(0, 4, "KEST") == 0 || e.name.find(':') != std::string::npos) continue;
            struct stat st;
            if (::fstatat(ownFd.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            names.push_back(e.name);
            if (st.st_atime > latest) latest = st.st_atime;
        }
    }
    char ad[4096];
    if (KESTEAADPath(path, ad, sizeof ad) != 0) return KLIBCErrorGet() == KLIB_ERR_EA_PATH ? 0 : -1;
    long adTime = -1;
    struct stat adSt;
    if (KESTEACheckADFile(ad) == 0 && lstat_nofollow(ad, &adSt) == 0) adTime = adSt.st_atime;
    int rc = 0;
    if (names.empty() && adTime < 0) {
        rc = 2;
    } else if (!names.empty() && latest > adTime) {
        if (KESTEAMkdir(0, dir_path(1, path).c_str()) != 0) {
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            return -1;
        }
        kest::UniqueFd fd(open_nofollow(current, O_RDWR | O_CREAT, 0777));
        if (!fd) {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        KEST_EAS *eas = KESTEASOpen(fd.get(), KEST_EAS_LOCK_WRITE);
        if (!eas) return -1;
        for (const std::string &n : names) {
            std::vector<unsigned char> data;
            if (!read_whole_at(ownFd.get(), n.c_str(), data)) {
                KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
                continue;
            }
            if (KESTEASWrite(eas, n.c_str(), data.data(), static_cast<std::uint32_t>(data.size()), 0,
                             KEST_EAS_WRITE_OVERWRITE) != 0) {
                KEST_LOG_ERR("KESTEASWrite error, KestErr=" KEST_ERR_FMT, KEST_ERR_ARGS);
                continue;
            }
            // Only a stored value's file goes.
            ::unlinkat(ownFd.get(), n.c_str(), 0);
        }
        KESTEASClose(eas);
    } else {
        if (KESTEAMkdir(0, dir_path(1, path).c_str()) != 0) return -1;
        if (rename_nofollow(ad, current) != 0) {
            KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
            return -1;
        }
    }
    if (remove_own_dir_if_empty(path) != 0) return -1;
    return rc;
}

// The older "KEST:Resource" inside the path's own EA directory moves to the
// resource stream; its Finder and file flags become the file's mode and
// hidden attribute.
int upgrade_resource(const char *path) {
    const std::string current = ea_path(1, path, kStreamResource);
    const std::string old = ea_path(0, path, kOldResource);
    if (exists_nofollow(current)) return 1;
    if (!exists_nofollow(old)) return 2;
    if (rename_nofollow(old, current) != 0) {
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return remove_own_dir_if_empty(path);
    }
    kest::UniqueFd fd(open_nofollow(current, O_RDONLY | O_NONBLOCK));
    struct stat fst;
    AdHeadDisk head;
    if (!fd || ::fstat(fd.get(), &fst) != 0 || read_at(fd.get(), &head, sizeof head, 0) != sizeof head ||
        get_be32(head.version) != kAdVersion2) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return remove_own_dir_if_empty(path);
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
        return remove_own_dir_if_empty(path);
    }
    const unsigned attr = get_be16(fileAttr);
    // The file's name is its users' to change: the mode and the bit go on
    // what it names now, resolved without a link anywhere on the way, and
    // only a file or a folder (nothing that an open could wait on).
    kest::UniqueFd file(kest::tree::open_at(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (!file || ::fstat(file.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return remove_own_dir_if_empty(path);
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
    return remove_own_dir_if_empty(path);
}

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
    if (std::strcmp(stream, kStreamEa) == 0) return upgrade_attr_stream(path);
    if (std::strcmp(stream, kStreamResource) == 0) return upgrade_resource(path);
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
