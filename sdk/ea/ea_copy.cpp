#include <dirent.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ea_copy_whole.h"
#include "ea_internal.h"
#include "kestguard.hpp"
#include "kesttree.hpp"
#include "platform/file_attr.h"

using namespace kest::sdk::ea;

namespace {

static_assert(std::string_view(kEaDirName) == kEaDir);

constexpr int kStatEntriesType = 0x25521814;

// A carry that must arrive whole: the first failure's code, and what of
// the source a move removes only once everything arrived.
struct Whole {
    int code = 0;
    std::vector<std::pair<std::string, bool>> drops;  // a path, and whether it is a folder
    int failed(int code_) {
        if (!code) code = code_;
        return -1;
    }
    int failed_errno(int err) { return failed(copy_failed_code(err)); }
};

// The source's own EA directory follows the file: its regular files are
// copied (or moved) into a fresh destination EA directory.
int carry_ea_dir(const char *src, const char *dst, bool move, int srcType, Whole *whole) {
    const std::string from = dir_path(0, src);
    struct stat st;
    if (lstat_nofollow(from, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    char to[4096];
    if (KESTEADirPrepare(0, dst, to, sizeof to) != 0) return -1;
    kest::UniqueFd fd(open_folder(locate(from)));
    kest::tree::Listing list(fd ? fd.get() : -1);
    if (!fd || list.error()) {
        KEST_LOG_ERR("Failed to opendir %s, reason = %s.", from.c_str(), std::strerror(fd ? list.error() : errno));
        return -1;
    }
    std::vector<std::string> files;
    kest::tree::Entry e;
    while (list.next(e)) {
        bool regular = e.type == DT_REG;
        if (srcType == kStatEntriesType) {
            struct stat es;
            if (::fstatat(fd.get(), e.name.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) {
                KEST_LOG_ERR("failed to stat src path = %s, reason=%s", (from + "/" + e.name).c_str(),
                             std::strerror(errno));
                continue;
            }
            regular = S_ISREG(es.st_mode);
        }
        if (regular) files.push_back(std::move(e.name));
    }
    const std::string target = to;
    // Each copy keeps its source's permission bits: a companion the user
    // kept to themselves is not opened to everyone.
    for (const std::string &n : files) {
        const std::string a = from + "/" + n, b = target + "/" + n;
        if (whole) {
            // Copied, not moved: the source goes only once all arrived.
            if (copy_companion(a, b) != 0) {
                const int err = errno;
                KEST_LOG_ERR("Failed to cp -f %s. %m", a.c_str());
                return whole->failed_errno(err);
            }
            if (move) whole->drops.emplace_back(a, false);
        } else if (move) {
            if (move_companion(a, b) != 0) KEST_LOG_ERR("Failed to cp -f %s. %m", a.c_str());
            if (exists_nofollow(a) && unlink_nofollow(a) != 0) KEST_LOG_ERR("Failed to rm -rf %s. %m", a.c_str());
        } else if (copy_companion(a, b) != 0) {
            KEST_LOG_ERR("Failed to cp -f %s. %m", a.c_str());
        }
    }
    if (move && whole) whole->drops.emplace_back(from, true);
    else if (move && remove_tree(from) != 0) KEST_LOG_ERR("Failed to rm -rf %s. %m", from.c_str());
    return 0;
}

// A source companion a move has carried: gone now, or, for a whole carry,
// once everything arrived.
void drop(Whole *whole, const std::string &path) {
    if (whole) whole->drops.emplace_back(path, false);
    else if (unlink_nofollow(path) != 0) KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
}

// The indexes told, and the archive bit set on the destination (on its
// descriptor when the caller holds one).
int told(const char *src, const char *dst, int move, int fileIndex, int mediaIndex, int dstFd, bool bare) {
    if (move) {
        if (!bare) remove_ea_dir_if_empty(dir_path(1, src) + "/x");
        if (mediaIndex) KESTEAIndex(dst, src, 4);
        if (fileIndex) {
            index_calls().KESTIndexFindexAdd(src, nullptr, 6);
            index_calls().KESTIndexFindexAdd(dst, nullptr, 1);
        }
    } else {
        if (mediaIndex) {
            // A folder or a file, told by what is held when it is.
            struct stat st;
            const bool seen = dstFd >= 0 ? ::fstat(dstFd, &st) == 0 : ::stat(dst, &st) == 0;
            KESTEAIndex(dst, nullptr, seen && S_ISDIR(st.st_mode) ? 3 : 1);
        }
        if (fileIndex) index_calls().KESTIndexFindexAdd(dst, nullptr, 1);
    }
    if (dstFd >= 0) kest::platform::file_archive_set(dstFd);
    else archive_bit_set(dst);
    return 0;
}

int ea_copy(const char *src, const char *dst, int move, int eaDirFlag, int srcType, int dstType, int fileIndex,
            int mediaIndex, Whole *whole, int dstFd = -1, bool bare = false) {
    if (srcType == -1) srcType = KESTGetFSType(src, 0);
    if (srcType < 0) {
        KEST_LOG_BARE(LOG_ERR, "%s:%d(%s) Failed to get fs type of %s.\n", KEST_SRC, __LINE__, "KESTEACopy", src);
        return -1;
    }
    if (dstType == -1) {
        const char *slash = std::strrchr(dst, '/');
        if (!slash) {
            KEST_LOG_BARE(LOG_ERR, "%s:%d(%s) Failed to strrchr '/' of %s, reason=%s.\n", KEST_SRC, __LINE__,
                          "KESTEACopy", dst, std::strerror(errno));
            return -1;
        }
        const std::string dir(dst, static_cast<std::size_t>(slash - dst) + 1);
        dstType = KESTGetFSType(dir.c_str(), 1);
        if (dstType < 0) {
            KEST_LOG_BARE(LOG_ERR, "%s:%d(%s) Failed to get fs type of %s.\n", KEST_SRC, __LINE__, "KESTEACopy",
                          dir.c_str());
            return -1;
        }
    }
    const bool srcFat = is_fat_type(srcType), dstFat = is_fat_type(dstType);
    // Without an "@eaDir" beside the source and a "._" file of its name,
    // a source that keeps its companions beside it has none: what follows
    // would find nothing (for a FAT destination, not even the upgrade).
    // HFS+ keeps them on the file itself, and its copies end in a sync.
    if (bare && !srcFat && srcType != KEST_FS_HFSPLUS && dstType != KEST_FS_HFSPLUS)
        return dstFat ? 0 : told(src, dst, move, fileIndex, mediaIndex, dstFd, true);
    bool withEaDir = !srcFat && !dstFat;
    auto too_long = [&](const char *which) {
        KEST_LOG_ERR("filename too long: [%s].", which);
        return 0;
    };
    char sad[4096], dad[4096], res[4096];
    if (srcFat) {
        if (KESTEAADPath(src, sad, sizeof sad) != 0)
            return KLIBCErrorGet() == KLIB_ERR_EA_PATH ? too_long(src) : -1;
        if (dstFat) {
            if (KESTEAADPath(dst, dad, sizeof dad) != 0)
                return KLIBCErrorGet() == KLIB_ERR_EA_PATH ? too_long(dst) : -1;
            if (exists_nofollow(sad)) {
                if (copy_companion(sad, dad) != 0) {
                    const int err = errno;
                    KEST_LOG_BARE(LOG_ERR, "%s:%d(%s) Failed to cp -f %s.\n", KEST_SRC, __LINE__, "KESTEACopy", sad);
                    return whole ? whole->failed_errno(err) : -1;
                }
                if (move) drop(whole, sad);
            }
        } else if (exists_nofollow(sad)) {
            if (KESTEADirPrepare(1, dst, nullptr, 0) != 0 || KESTEAPath(1, dst, kStreamResource, res, sizeof res) != 0)
                return KLIBCErrorGet() == KLIB_ERR_EA_PATH ? too_long(dst) : -1;
            const int rc = EACopyAdoubleV2(sad, res, 1);
            if (rc < 0) {
                KEST_LOG_ERR("Failed to copy %s to %s, reason = %d.\n", sad, res, rc);
                return whole ? whole->failed(rc == -9 ? KLIB_ERR_NO_SPACE : KLIB_ERR_COPY_FAILED) : -1;
            }
            if (move) drop(whole, sad);
        }
        withEaDir = eaDirFlag != 0;
    } else if (dstFat) {
        const int up = KESTEAUpgrade(src, kStreamResource);
        if (up < 0) {
            KEST_LOG_ERR("Fail to upgrade %s. KestErr=" KEST_ERR_FMT, src, KEST_ERR_ARGS);
            return -1;
        }
        if (up == 2) return 0;
        if (KESTEAPath(1, src, kStreamResource, res, sizeof res) != 0) return -1;
        if (KESTEAADPath(dst, dad, sizeof dad) != 0) return KLIBCErrorGet() == KLIB_ERR_EA_PATH ? too_long(dst) : -1;
        char safe[4096];
        if (dad[0] == '/' && KESTCopyStrReplaceFatReservedChar(dad, safe, sizeof safe) == 0) std::strcpy(dad, safe);
        const int rc = EACopyAdoubleV2(res, dad, 0);
        if (rc < 0) {
            KEST_LOG_ERR("Failed to copy %s to %s, reason = %d.", res, dad, rc);
            return whole ? whole->failed(rc == -9 ? KLIB_ERR_NO_SPACE : KLIB_ERR_COPY_FAILED) : -1;
        }
        if (move && whole) {
            KESTEAUpgrade(src, kStreamEa);
            whole->drops.emplace_back(res, false);
            whole->drops.emplace_back(ea_path(1, src, kStreamEa), false);
            if (!eaDirFlag) whole->drops.emplace_back(dir_path(0, src), true);
        } else if (move) {
            if (unlink_nofollow(res) != 0 && errno != ENOENT) KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            KESTEAUpgrade(src, kStreamEa);
            unlink_nofollow(ea_path(1, src, kStreamEa));
            if (!eaDirFlag && remove_tree(dir_path(0, src)) != 0)
                KEST_LOG_ERR("Failed to rm -rf %s. %m", dir_path(0, src).c_str());
        }
        withEaDir = eaDirFlag != 0;
    } else if (!whole) {
        KESTEAStreamCopyByType(src, dst, move, srcType, dstType);
    } else {
        if (KESTEAStreamCopyByType(src, dst, 0, srcType, dstType) != 0) return whole->failed(KLIBCErrorGet());
        if (move && is_stream_type(srcType) && (is_stream_type(dstType) || dstType == KEST_FS_HFSPLUS)) {
            whole->drops.emplace_back(ea_path(1, src, kStreamResource), false);
            whole->drops.emplace_back(ea_path(1, src, kStreamEa), false);
        }
    }
    // A failure here keeps the source's EA directory where it is.
    if (withEaDir && carry_ea_dir(src, dst, move != 0, srcType, whole) != 0) return -1;
    if (whole) {
        for (const auto &[path, folder] : whole->drops) {
            const int rc = folder ? remove_tree(path) : unlink_nofollow(path);
            if (rc != 0 && errno != ENOENT) KEST_LOG_ERR("Failed to rm -rf %s. %m", path.c_str());
        }
    }
    return told(src, dst, move, fileIndex, mediaIndex, dstFd, false);
}

}  // namespace

extern "C" int KESTEACopy(const char *szSrc, const char *szDst, int move, int eaDirFlag, int srcType, int dstType,
                          int fileIndex, int mediaIndex) noexcept {
    if (!szSrc || !szDst) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, ea_copy(szSrc, szDst, move, eaDirFlag, srcType, dstType, fileIndex, mediaIndex, nullptr));
}

int kest::sdk::ea::copy_whole(const char *src, const char *dst, int move, int eaDirFlag, int srcType, int dstType,
                              int fileIndex, int mediaIndex) {
    if (!src || !dst) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    Whole whole;
    const int rc =
        KEST_GUARDED(-1, ea_copy(src, dst, move, eaDirFlag, srcType, dstType, fileIndex, mediaIndex, &whole));
    if (rc != 0 && whole.code) KEST_SET_ERROR(whole.code);
    return rc;
}

int kest::sdk::ea::carry(const char *src, const char *dst, int move, int eaDirFlag, int srcType, int dstType,
                         int fileIndex, int mediaIndex, bool whole, int dstFd, bool bare) {
    if (!whole) {
        return KEST_GUARDED(-1, ea_copy(src, dst, move, eaDirFlag, srcType, dstType, fileIndex, mediaIndex, nullptr,
                                        dstFd, bare));
    }
    Whole w;
    const int rc =
        KEST_GUARDED(-1, ea_copy(src, dst, move, eaDirFlag, srcType, dstType, fileIndex, mediaIndex, &w, dstFd, bare));
    if (rc != 0 && w.code) KEST_SET_ERROR(w.code);
    return rc;
}

// ---- one folder's companions by descriptor ---------------------------------------------

namespace {

// "@eaDir/", '@' and the stream's name beyond an entry's path.
constexpr std::size_t kLongestCompanion = 8 + sizeof "KestResource";
static_assert(sizeof "KestResource" == sizeof "KestEAStream");

}  // namespace

kest::sdk::ea::FolderCarry::FolderCarry(int srcDir, const struct stat &srcSt, int srcType, int dstType)
    : srcDirSt_(srcSt) {
    // The copy's "@eaDir" is made as KESTEAMkdir makes it, which for any
    // other caller switches to root first.
    if (!is_stream_type(srcType) || !is_stream_type(dstType) || ::geteuid() != 0) return;
    srcEa_.reset(open_folder(srcDir, srcDirSt_, kEaDir));
    if (!srcEa_ || ::fstat(srcEa_.get(), &srcEaSt_) != 0) {
        srcEa_.reset();
        return;
    }
    kest::tree::Listing list(srcEa_.get());
    kest::tree::Entry e;
    while (list.next(e)) names_.insert(std::move(e.name));
    usable_ = list.error() == 0;
}

void kest::sdk::ea::FolderCarry::release() {
    srcEa_.reset();
    dstEa_.reset();
}

// The source's "@eaDir", opened again after a release: only the one read.
bool kest::sdk::ea::FolderCarry::held(int srcDir) {
    if (srcEa_) return true;
    kest::UniqueFd fd(open_folder(srcDir, srcDirSt_, kEaDir));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !kest::tree::same_file(st, srcEaSt_)) {
        usable_ = false;
        return false;
    }
    srcEa_ = std::move(fd);
    return true;
}

// The copy's "@eaDir" in dstDir, made when missing (KESTEADirPrepare(1)),
// and after a release only the one it was. -1 with the error state set.
int kest::sdk::ea::FolderCarry::dst_ea(int dstDir, const char *dst) {
    if (dstEa_) return dstEa_.get();
    struct stat st;
    kest::UniqueFd fd;
    if (::fstat(dstDir, &st) == 0) fd.reset(open_folder(dstDir, st, kEaDir));
    if (!fd && errno == ENOENT && !dstMade_) {
        if (ea_mkdir_at(dstDir, kEaDir, dir_path(1, dst)) != 0) return -1;
        fd.reset(open_folder(dstDir, st, kEaDir));
    }
    if (!fd || ::fstat(fd.get(), &st) != 0 || (dstMade_ && !kest::tree::same_file(st, dstEaSt_))) {
        KEST_LOG_ERR("Failed to open %s. %m", dir_path(1, dst).c_str());
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        return -1;
    }
    dstEaSt_ = st;
    dstMade_ = true;
    dstEa_ = std::move(fd);
    return dstEa_.get();
}

// KESTEAStreamCopy of one stream, from and to its names in the two "@eaDir".
int kest::sdk::ea::FolderCarry::stream(const std::string &from, const std::string &to, const char *src,
                                       const char *dst, const char *streamName, bool removeSrc, int dstDir) {
    struct stat st;
    if (::fstatat(srcEa_.get(), from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
    const int into = dst_ea(dstDir, dst);
    if (into < 0) return -1;
    if (copy_companion_at(srcEa_.get(), from, into, to) != 0) {
        const int err = errno;
        const std::string a = ea_path(1, src, streamName), b = ea_path(1, dst, streamName);
        errno = err;
        KEST_LOG_ERR(KEST_ERR_FMT "Failed to cp -f %s %s. %m", KEST_ERR_ARGS, a.c_str(), b.c_str());
        KEST_SET_ERROR(copy_failed_code(err));
        return -1;
    }
    if (removeSrc && ::unlinkat(srcEa_.get(), from.c_str(), 0) != 0 && errno != ENOENT) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}

// carry_ea_dir for the entry's own folder in "@eaDir" (from), into to in
// the copy's, which is made afresh (KESTEADirPrepare(0)); what skip names
// is in a stream already, and a folder left with nothing else is not made.
int kest::sdk::ea::FolderCarry::own_dir(const std::string &from, const std::string &to, const char *src,
                                        const char *dst, bool move, bool whole, int dstDir,
                                        const std::vector<std::string> &skip) {
    struct stat st, was;
    // Opened before it is looked at: a user's mount there is asked nothing.
    kest::UniqueFd in(open_folder(srcEa_.get(), srcEaSt_, from.c_str()));
    if (!in && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) return 0;
    if (in && ::fstat(in.get(), &st) != 0) in.reset();
    const int openErr = errno;
    const std::string source = dir_path(0, src), target = dir_path(0, dst);
    kest::tree::Listing list(in ? in.get() : -1);
    if (!in || list.error()) {
        KEST_LOG_ERR("Failed to opendir %s, reason = %s.", source.c_str(), std::strerror(in ? list.error() : openErr));
        return -1;
    }
    std::vector<std::string> files;
    kest::tree::Entry e;
    while (list.next(e))
        if (e.type == DT_REG && std::find(skip.begin(), skip.end(), e.name) == skip.end()) files.push_back(std::move(e.name));
    if (!skip.empty() && files.empty()) return 0;
    const int into = dst_ea(dstDir, dst);
    if (into < 0) return -1;
    if (::fstatat(into, to.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0 && kest::tree::remove_all(into, to.c_str(), was) != 0) {
        KEST_LOG_ERR("Failed to rm -rf %s.\n", target.c_str());
        return -1;
    }
    if (ea_mkdir_at(into, to, target) != 0) return -1;
    kest::UniqueFd out(open_folder(into, dstEaSt_, to.c_str()));
    for (const std::string &n : files) {
        const std::string a = source + "/" + n;
        if (whole || !move) {
            // A whole carry copies: the source goes only once all arrived.
            if (out && copy_companion_at(in.get(), n, out.get(), n) == 0) continue;
            const int err = out ? errno : ENOENT;
            errno = err;
            KEST_LOG_ERR("Failed to cp -f %s. %m", a.c_str());
            if (!whole) continue;
            KEST_SET_ERROR(copy_failed_code(err));
            return -1;
        }
        if (!out || move_companion_at(in.get(), n, out.get(), n) != 0) KEST_LOG_ERR("Failed to cp -f %s. %m", a.c_str());
        struct stat left;
        if (::fstatat(in.get(), n.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 && ::unlinkat(in.get(), n.c_str(), 0) != 0)
            KEST_LOG_ERR("Failed to rm -rf %s. %m", a.c_str());
    }
    if (move && (whole || kest::tree::remove_all(srcEa_.get(), from.c_str(), st) == 0)) return 0;
    if (move) KEST_LOG_ERR("Failed to rm -rf %s. %m", source.c_str());
    return 0;
}

bool kest::sdk::ea::FolderCarry::carry(int srcDir, const char *srcName, int dstDir, const char *dstName, bool dotted,
                                       const char *src, const char *dst, int move, int fileIndex, int mediaIndex,
                                       bool whole, int dstFd, int *rc) {
    if (!usable_) return false;
    // A companion path the carry by path could not name fails there.
    if (std::strlen(src) + kLongestCompanion >= 4096 || std::strlen(dst) + kLongestCompanion >= 4096) return false;
    const std::string n = srcName, dn = dstName;
    const std::string res = shortened(n) + "@" + kStreamResource, ea = shortened(n) + "@" + kStreamEa;
    const std::string dres = shortened(dn) + "@" + kStreamResource, dea = shortened(dn) + "@" + kStreamEa;
    if (!held(srcDir)) return false;
    bool r = names_.count(res) > 0, e = names_.count(ea) > 0, own = names_.count(n) > 0;
    *rc = -1;
    // A folder of its own beside a missing stream, or a "._" file, may be
    // an older form: upgraded first, as every carry does, on the folders
    // held, and looked at again.
    std::vector<std::string> gathered;
    if (dotted || (own && !(r && e))) {
        Companions c = companions_of(srcDir, srcDirSt_, srcEa_.get(), srcEaSt_, n, src);
        if (upgrade_resource_at(c) < 0)
            KEST_LOG_ERR("Fail to upgrde KestResource of %s." KEST_ERR_FMT, src, KEST_ERR_ARGS);
        // A whole carry (a move, a share move's copy) gathers the attribute
        // files straight into the copy's stream and leaves the source as it
        // is until the synced copy replaces it: nothing of the source to
        // make durable first.
        int g = 0;
        if (whole && !e) {
            const int into = dst_ea(dstDir, dst);
            if (into < 0 || (g = gather_attr_files_at(c, into, dea, gathered)) < 0) return true;
        }
        if (g == 0 && upgrade_attr_stream_at(c) < 0)
            KEST_LOG_ERR("Fail to upgrde eastream of %s." KEST_ERR_FMT, src, KEST_ERR_ARGS);
        struct stat st;
        r = ::fstatat(srcEa_.get(), res.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        e = ::fstatat(srcEa_.get(), ea.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // The own folder is not looked at (a user's mount there would be
        // asked): own_dir passes over one the upgrade removed.
    }
    // Copied, and for a whole carry removed from the source only once
    // everything arrived.
    const bool now = move && !whole;
    const int a = r ? stream(res, dres, src, dst, kStreamResource, now, dstDir) : 0;
    const int b = e ? stream(ea, dea, src, dst, kStreamEa, now, dstDir) : 0;
    if (whole && (a != 0 || b != 0)) return true;
    if (own && own_dir(n, dn, src, dst, move != 0, whole, dstDir, gathered) != 0) return true;
    if (whole && move) {
        struct stat st;
        // Only what was carried: a companion put there since stays.
        for (const auto &[gone, was] : {std::pair{&res, r}, std::pair{&ea, e}})
            if (was && ::unlinkat(srcEa_.get(), gone->c_str(), 0) != 0 && errno != ENOENT)
                KEST_LOG_ERR("Failed to rm -rf %s. %m", (dir_path(1, src) + "/" + *gone).c_str());
        if (own && ::fstatat(srcEa_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            kest::tree::remove_all(srcEa_.get(), n.c_str(), st) != 0)
            KEST_LOG_ERR("Failed to rm -rf %s. %m", dir_path(0, src).c_str());
    }
    // The source's "@eaDir" is looked at once the folder is done (finish).
    if (move) pendingRemove_ = true;
    *rc = told(src, dst, move, fileIndex, mediaIndex, dstFd, true);
    return true;
}

void kest::sdk::ea::FolderCarry::finish(int srcDir) {
    if (!pendingRemove_ || !held(srcDir)) return;
    pendingRemove_ = false;
    (void)remove_ea_dir_held(srcDir, kEaDir, std::move(srcEa_));
}
