#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup_archive_bit.h"
#include "copy_internal.h"
#include "ea_copy_whole.h"
#include "kestea.h"
#include "kestfd.hpp"
#include "kestfs.h"
#include "kestguard.hpp"
#include "kesttree.hpp"

namespace {

using namespace kest::sdk::copy;

constexpr std::size_t kPathMax = 4096;

struct Walk {
    const KEST_COPY_OPTIONS *pOpts;
    const KEST_COPY_OPTIONS &o;
    int srcType, dstType, belowShare;
    bool *complete;
    bool specials;
    FileWalk *files;
};

void incomplete(const Walk &w) {
    if (w.complete) *w.complete = false;
}

void stat_failed(int err) {
    if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
    else if (err == ENOENT) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
    else KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
}

void mkdir_failed(int err, const char *dst) {
    switch (err) {
    case EPERM:
    case EACCES: KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED); break;
    case ENOENT: KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE); break;
    case ENOSPC: KEST_SET_ERROR(KLIB_ERR_NO_SPACE); break;
    case EROFS: KEST_SET_ERROR(KLIB_ERR_READ_ONLY_FS); break;
    case ENAMETOOLONG: KEST_SET_ERROR(KLIB_ERR_EA_PATH); break;
    case EDQUOT: KEST_SET_ERROR(kErrQuota); break;
    default:
        errno = err;
        KEST_LOG_ERR("failed to mkdir path = %s, reason=[(%d)/%m]", dst, err);
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
    }
}

// A link or FIFO made again at the destination (a share move drops
// nothing): never followed, given its owner and times through its folder;
// a moved one goes from the source only while it is still the one made.
int special(const Walk &w, int srcFd, const char *name, const struct stat &st, int dstFd, const std::string &cs,
            const std::string &cd) {
    const KEST_COPY_OPTIONS &o = w.o;
    if (kest::tree::copy_special(srcFd, name, st, dstFd, name) != 0) {
        const int err = errno;
        if (err == EEXIST && !o.overwrite) return 0;
        KEST_LOG_ERR("failed to copy [%s] to [%s], reason=[(%d)%s]", cs.c_str(), cd.c_str(), err,
                     std::strerror(err));
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        report(o, cs.c_str());
        return -1;
    }
    if (w.dstType != KEST_FS_VFAT) {
        const bool keep = o.keepOwner == 1;
        if (keep || ::geteuid() == 0) {
            const unsigned uid = keep ? st.st_uid : default_uid(o), gid = keep ? st.st_gid : default_gid(o);
            if (::fchownat(dstFd, name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
                KEST_LOG_ERR("failed to fchown destination to uid=%u, gid=%u, errno=%d/%m", uid, gid, errno);
        }
    }
    const struct timespec t[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(dstFd, name, t, AT_SYMLINK_NOFOLLOW);
    if (o.move) (void)kest::tree::remove_same(srcFd, name, st);
    return 0;
}

// A folder's own companions; a walk that must be whole (a move, a share
// move) counts one that did not arrive, and a moved folder then stays.
bool companions_copy(const Walk &w, const std::string &src, const std::string &dst) {
    const KEST_COPY_OPTIONS &o = w.o;
    if (!o.move && !w.files->whole) {
        (void)KESTEACopy(src.c_str(), dst.c_str(), o.move, o.eaDirFlag, w.srcType, w.dstType, w.belowShare,
                         media_index_flag(w.pOpts));
        return true;
    }
    if (kest::sdk::ea::copy_whole(src.c_str(), dst.c_str(), o.move, o.eaDirFlag, w.srcType, w.dstType, w.belowShare,
                                  media_index_flag(w.pOpts)) == 0)
        return true;
    incomplete(w);
    report(o, src.c_str());
    return false;
}

// One directory, reached through its parent's descriptor and its entry
// name (at the top the parents of the given paths, resolved without a
// link on the way), so that a link planted in the tree is never walked
// through.
int walk_dir(const Walk &w, const std::string &src, const std::string &dstIn, int srcAt, const char *srcName, int dstAt,
         const char *dstName) {
    const KEST_COPY_OPTIONS &o = w.o;
    std::string dst = dstIn;

    if (o.move) {
        const unsigned flags = o.overwrite ? 0 : RENAME_NOREPLACE;
        if (::renameat2(srcAt, srcName, dstAt, dstName, flags) == 0) {
            struct stat st;
            if (::fstatat(dstAt, dstName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                KEST_LOG_ERR("failed to get size of [%s], reason=[(%d)%m]", dst.c_str(), errno);
                return -1;
            }
            if (o.progress) o.progress(KESTFSGetFullDirSize(dst.c_str()), 0);
            (void)KESTEACopy(src.c_str(), dst.c_str(), o.move, o.eaDirFlag, w.srcType, w.dstType, w.belowShare,
                             media_index_flag(w.pOpts));
            return 0;
        }
        const int err = errno;
        if (err == EPERM || err == EACCES || err == EROFS || err == ENOENT) {
            KEST_LOG_ERR("rename fail from(%s) to(%s) reason[(%d)%m]", src.c_str(), dst.c_str(), err);
            KEST_SET_ERROR(err == ENOENT ? KLIB_ERR_NO_SUCH_FILE : KLIB_ERR_ACCESS_DENIED);
            return -1;
        }
        if (err != EXDEV && err != EBUSY && err != EEXIST && err != ENOTEMPTY) {
            KEST_LOG_ERR("rename [%s] to [%s] fail reason[(%d)%m]", src.c_str(), dst.c_str(), err);
            KEST_SET_ERROR(KLIB_ERR_UNICODE);
            return -1;
        }
    }

    struct stat srcSt;
    kest::UniqueFd srcFd = kest::tree::open_dir(srcAt, srcName, &srcSt);
    kest::UniqueDir dir;
    if (srcFd) {
        const int listFd = ::fcntl(srcFd.get(), F_DUPFD_CLOEXEC, 0);
        if (listFd >= 0) {
            dir.reset(::fdopendir(listFd));
            if (!dir) ::close(listFd);
        }
    }
    if (!dir) {
        const int err = errno;
        if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        else if (err == ENOENT) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        else {
            KEST_LOG_ERR("failed to opendir: source dir name = %s, reason=[(%d)%m]", src.c_str(), err);
            KEST_SET_ERROR(KLIB_ERR_UNICODE);
        }
        report(o, src.c_str());
        return -1;
    }

    if (w.dstType == KEST_FS_VFAT) {
        char fat[kPathMax];
        if (KESTCopyStrReplaceFatReservedChar(dst.c_str(), fat, sizeof fat) != 0) {
            KEST_LOG_ERR("failed to replace FAT filename=[%s], reason=[0x%04X]", dst.c_str(),
                         static_cast<unsigned>(KLIBCErrorGet()));
            KEST_SET_ERROR(KLIB_ERR_UNICODE);
            return -1;
        }
        dst = fat;
    }
    const std::string dstLeaf = dst.rfind('/') == std::string::npos ? dst : dst.substr(dst.rfind('/') + 1);

    KEST_STAT kst{};
    if (KLIBCFileFStat(srcFd.get(), 9, &kst) != 0) {
        const int err = errno;
        KEST_LOG_ERR("KLIBCFileStat: (%s), %s, kesterr=%x.", src.c_str(), std::strerror(err),
                     static_cast<unsigned>(KLIBCErrorGet()));
        stat_failed(err);
        return -1;
    }

    bool existed = false;
    if (::mkdirat(dstAt, dstLeaf.c_str(), static_cast<mode_t>(kst.st_mode & 0777)) != 0) {
        const int err = errno;
        if (err != EEXIST) {
            mkdir_failed(err, dst.c_str());
            report(o, dst.c_str());
            return -1;
        }
        struct stat st;
        if (::fstatat(dstAt, dstLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int e = errno;
            if (e == ENOENT) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
            else if (e == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
            else {
                KEST_LOG_ERR("failed to stat destination path = %s, reason=[(%d)%m]", dst.c_str(), e);
                KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
            }
            report(o, dst.c_str());
            return -1;
        }
        if (!S_ISDIR(st.st_mode)) {
            KEST_SET_ERROR(KLIB_ERR_DEST_UNEXAMINABLE);
            report(o, dst.c_str());
            return -1;
        }
        existed = true;
    }
    kest::UniqueFd dstFd = kest::tree::open_dir(dstAt, dstLeaf);

    bool cancelled = false;
    errno = 0;
    while (struct dirent *e = ::readdir(dir.get())) {
        const char *name = e->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        if (KESTEAIsHiddenDir(name) || std::strncmp(name, "._", 2) == 0) continue;
        if (o.isCancelled && o.isCancelled()) {
            cancelled = true;
            incomplete(w);
            break;
        }
        const std::string cs = src + "/" + name;
        const std::string cd = dst + "/" + name;
        if (cs.size() >= kPathMax || cd.size() >= kPathMax) {
            KEST_SET_ERROR(KLIB_ERR_EA_PATH);
            incomplete(w);
            report(o, cs.c_str());
            if (o.stopOnError) return -1;
            continue;
        }
        unsigned char type = e->d_type;
        struct stat st;
        const bool special_kind = type != DT_REG && type != DT_DIR && type != DT_UNKNOWN;
        if (type == DT_UNKNOWN || (w.specials && special_kind)) {
            if (::fstatat(srcFd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int err = errno;
                incomplete(w);
                if (!o.stopOnError) continue;
                if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
                else if (err == ENOENT) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
                else {
                    KEST_LOG_ERR("failed to stat destination path = %s, reason=[(%d)%m]", cs.c_str(), err);
                    KEST_SET_ERROR(KLIB_ERR_UNICODE);
                }
                return -1;
            }
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISFIFO(st.st_mode) ? DT_FIFO
                                                                                 : S_ISLNK(st.st_mode)    ? DT_LNK
                                                                                                          : DT_UNKNOWN;
        }
        int rc;
        if ((type == DT_REG || type == DT_DIR || w.specials) && !dstFd) {
            incomplete(w);
            continue;
        }
        if (type == DT_REG) {
            rc = copy_file_at(srcFd.get(), name, dstFd.get(), name, cs.c_str(), cd.c_str(), w.pOpts, w.dstType,
                              w.belowShare, nullptr, w.files);
        } else if (type == DT_DIR) {
            rc = walk_dir(w, cs, cd, srcFd.get(), name, dstFd.get(), name);
        } else if (w.specials && (type == DT_LNK || type == DT_FIFO)) {
            rc = special(w, srcFd.get(), name, st, dstFd.get(), cs, cd);
        } else if (w.specials) {
            // A socket or a device: nothing can stand for it, so the copy is
            // not whole and says so.
            KEST_LOG_ERR("failed to copy [%s]: neither file, folder, link nor FIFO", cs.c_str());
            KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
            report(o, cs.c_str());
            rc = -1;
        } else {
            // Links, devices, pipes and sockets are never copied.
            incomplete(w);
            continue;
        }
        if (rc != 0) {
            incomplete(w);
            if (o.stopOnError) return -1;
            continue;
        }
        if (o.clearArchiveBit && kest::sdk::backup::clean_archive_bit(srcFd.get()) != 0)
            KEST_LOG_ERR("KESTBackupCleanDirArchiveBit() failed!! szDir=[%s], kesterr=[0x%04X]", src.c_str(),
                         static_cast<unsigned>(KLIBCErrorGet()));
    }
    if (cancelled) return 0;

    KEST_STAT fin{};
    if (KLIBCFileFStat(srcFd.get(), 3, &fin) != 0) {
        const int err = errno;
        KEST_LOG_ERR("failed to stat source path = %s, reason=[(%d)%m]", dst.c_str(), err);
        stat_failed(err);
        return -1;
    }
    // The listing itself read the directory: its access time is the one
    // from before.
    fin.st_atime_sec = kst.st_atime_sec;
    fin.st_atime_nsec = kst.st_atime_nsec;
    if (!dstFd) {
        const int err = errno;
        if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        else if (err == ENOENT) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
        else {
            KEST_LOG_ERR("failed to open dest path = %s, reason=[(%d)%m]", dst.c_str(), err);
            KEST_SET_ERROR(KLIB_ERR_UNICODE);
        }
        return -1;
    }

    dos_bits_apply(dstFd.get(), fin.st_attr, dst.c_str());
    if (o.copyAcl) acl_copy(src.c_str(), dst.c_str(), srcFd.get(), dstFd.get());
    const bool carried = companions_copy(w, src, dst);
    owner_and_mode(o, dstFd.get(), w.dstType, fin);
    times_apply(dstFd.get(), fin, dst.c_str());
    dstFd.reset();
    dir.reset();

    // Only the folder that was walked: one put at its name since stays.
    if (o.move && carried && !(existed && !o.overwrite)) {
        if (kest::tree::remove_same(srcAt, srcName, srcSt) != 0 && errno != ENOENT && errno != EBUSY)
            KEST_LOG_ERR("failed to remove(%s), reason=[(%d)%m]", src.c_str(), errno);
    }
    return 0;
}

// The canonical form of a path that may not exist yet: its deepest existing
// ancestor resolved, the rest appended.
std::string resolved(const std::string &p) {
    std::string head = p, tail;
    while (!head.empty()) {
        char buf[PATH_MAX];
        if (::realpath(head.c_str(), buf)) return std::string(buf) + tail;
        const std::size_t slash = head.rfind('/');
        if (slash == std::string::npos) break;
        tail = head.substr(slash) + tail;
        head.resize(slash);
    }
    return p;
}

}  // namespace

namespace kest::sdk::copy {

int copy_tree(const char *src, const char *dst, const KEST_COPY_OPTIONS *pOpts, int srcType, int dstType,
              int belowShare, bool *complete, bool specials) {
    const std::string s = resolved(src), d = resolved(dst);
    if (d == s || d.compare(0, s.size() + 1, s + "/") == 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    FileWalk files{srcType, {}, complete != nullptr};
    const Walk w{pOpts, options_of(pOpts), srcType, dstType, belowShare, complete, specials, &files};
    kest::tree::At from = kest::tree::open_parent(AT_FDCWD, src);
    if (!from) {
        const int err = errno;
        if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        else if (err == ENOENT) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        else {
            KEST_LOG_ERR("failed to opendir: source dir name = %s, reason=[(%d)%m]", src, err);
            KEST_SET_ERROR(KLIB_ERR_UNICODE);
        }
        report(w.o, src);
        return -1;
    }
    kest::tree::At to = kest::tree::open_parent(AT_FDCWD, dst);
    if (!to) {
        mkdir_failed(errno, dst);
        report(w.o, dst);
        return -1;
    }
    return walk_dir(w, src, dst, from.dir.get(), from.name.c_str(), to.dir.get(), to.name.c_str());
}

}  // namespace kest::sdk::copy

extern "C" int KESTCopyDirectoryTree(const char *szSrc, const char *szDst, const KEST_COPY_OPTIONS *pOpts,
                                     int srcFsType, int dstFsType, int belowShare) noexcept {
    if (!szSrc || !szDst) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, kest::sdk::copy::copy_tree(szSrc, szDst, pOpts, srcFsType, dstFsType, belowShare, nullptr));
}
