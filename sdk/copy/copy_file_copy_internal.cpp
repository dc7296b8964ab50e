#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "copy_internal.h"
#include "ea_copy_whole.h"
#include "kestea.h"
#include "kestfd.hpp"
#include "kestfs.h"
#include "kestguard.hpp"
#include "kesttree.hpp"

using namespace kest::sdk::copy;

namespace {

constexpr uint64_t kFatLimit = 4294967296ULL;
constexpr uint64_t kSpaceCheckFrom = 134217728ULL;

std::string parent_of(const std::string &p) {
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

bool am_root() { return ::geteuid() == 0; }

std::string leaf_of(const std::string &p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A rename of the source; without overwrite an existing destination is
// never replaced, whatever appears there meanwhile.
int rename_source(int srcDir, const char *src, int dstDir, const char *dst, bool overwrite) {
    if (overwrite) return ::renameat(srcDir, src, dstDir, dst);
    return kest::tree::rename_noreplace(srcDir, src, dstDir, dst);
}

void rename_failed(int err, const char *src, const char *dst) {
    switch (err) {
    case EISDIR: KEST_SET_ERROR(kErrIsDir); break;
    case EPERM:
    case EACCES:
    case EROFS: KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED); break;
    case ENOENT: KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE); break;
    case ENAMETOOLONG: KEST_SET_ERROR(KLIB_ERR_EA_PATH); break;
    default:
        KEST_LOG_ERR("rename [%s] to [%s] fail (%d)%m", src, dst, err);
        KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
    }
}

void open_dst_failed(int err, const char *dst) {
    switch (err) {
    case EPERM:
    case EACCES: KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED); break;
    case EISDIR: KEST_SET_ERROR(kErrIsDir); break;
    case EROFS: KEST_SET_ERROR(KLIB_ERR_READ_ONLY_FS); break;
    case ENAMETOOLONG: KEST_SET_ERROR(KLIB_ERR_EA_PATH); break;
    default:
        errno = err;
        KEST_LOG_ERR("open dst: [%s] is not a regular file [(%d)%m]", dst, err);
        KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
    }
}

// A file with a second name elsewhere is not given away: it may be anyone's;
// nor, in a moved share, a file of root's or of a system account.
void owner_after_rename(const KEST_COPY_OPTIONS *p, int srcType, int dstDir, const char *dstName,
                        const struct stat &st, bool share) {
    if (srcType == KEST_FS_VFAT || !p || p->keepOwner || !am_root() ||
        keeps_owner(st.st_mode, st.st_nlink, st.st_uid, share))
        return;
    const unsigned uid = default_uid(*p), gid = default_gid(*p);
    if (::fchownat(dstDir, dstName, uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        KEST_LOG_ERR("failed to chown destination to uid=%u, gid=%u, errno=%d/%m", uid, gid, errno);
}

int copy_file(const char *src, const char *dst, const KEST_COPY_OPTIONS *pOpts, int dstType, int belowShare,
              kest::UniqueFd *held) {
    // Both ends are reached through their folders, resolved without a link
    // anywhere on the way: everything after that goes by descriptor.
    kest::tree::At from = kest::tree::open_parent(AT_FDCWD, src);
    kest::tree::At to = kest::tree::open_parent(AT_FDCWD, dst);
    if (!from || !to) {
        const int err = errno;
        const KEST_COPY_OPTIONS &o = options_of(pOpts);
        if (fs_type_logged(src) >= 0) {
            if (!from) {
                if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
                else {
                    errno = err;
                    KEST_LOG_ERR("failed to check [%s] [(%d)%m]", src, err);
                    KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
                }
            } else if (o.move) {
                // Where the rename would have gone.
                errno = err;
                rename_failed(err, src, dst);
            } else if (dstType != -1 || fs_type_logged(parent_of(dst).c_str()) >= 0) {
                open_dst_failed(err, dst);
            }
        }
        report(o, src);
        return -1;
    }
    return copy_file_at(from.dir.get(), from.name.c_str(), to.dir.get(), to.name.c_str(), src, dst, pOpts, dstType,
                        belowShare, held);
}

}  // namespace

namespace kest::sdk::copy {

int copy_file_at(int srcDir, const char *srcName, int dstDirIn, const char *dstNameIn, const char *src,
                 const char *dstArg, const KEST_COPY_OPTIONS *pOpts, int dstType, int belowShare,
                 kest::UniqueFd *held, FileWalk *walk) {
    const KEST_COPY_OPTIONS &o = options_of(pOpts);
    auto fail = [&] {
        report(o, src);
        return -1;
    };
    const int srcType = walk && walk->srcType >= 0 ? walk->srcType : fs_type_logged(src);
    if (srcType < 0) return fail();
    std::string dst = dstArg, dstName = dstNameIn;
    int dstDir = dstDirIn;
    kest::UniqueFd otherDir;

    if (o.move) {
        if (rename_source(srcDir, srcName, dstDir, dstName.c_str(), o.overwrite != 0) == 0) {
            struct stat st;
            if (::fstatat(dstDir, dstName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                KEST_LOG_ERR("failed to get size of [%s], reason=[(%d)%m]", dst.c_str(), errno);
                return fail();
            }
            owner_after_rename(pOpts, srcType, dstDir, dstName.c_str(), st, walk && walk->share);
            if (o.progress) o.progress(static_cast<uint64_t>(st.st_size), 0);
            if (dstType < 0) dstType = srcType;
            int rc;
            if (!(walk && walk->companions &&
                  walk->companions->carry(srcDir, srcName, dstDir, dstName.c_str(), walk->dotted, src, dst.c_str(),
                                          o.move, belowShare, media_index_flag(pOpts), false, -1, &rc)))
                (void)kest::sdk::ea::carry(src, dst.c_str(), o.move, o.eaDirFlag, srcType, dstType, belowShare,
                                           media_index_flag(pOpts), false, -1, walk && walk->bare);
            return 0;
        }
        if (errno == EEXIST && !o.overwrite) return 0;
        if (errno != EXDEV) {
            rename_failed(errno, src, dst.c_str());
            return fail();
        }
    }

    if (dstType == -1) {
        const std::string dir = parent_of(dst);
        dstType = fs_type_logged(dir.c_str());
        if (dstType < 0) return fail();
    }
    if (dstType == KEST_FS_VFAT) {
        char fat[4096];
        if (KESTCopyStrReplaceFatReservedChar(dst.c_str(), fat, sizeof fat) != 0) {
            KEST_LOG_ERR("failed to replace FAT filename = %s, reason=[0x%04X]", dst.c_str(),
                         static_cast<unsigned>(KLIBCErrorGet()));
            KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
            return fail();
        }
        dst = fat;
        dstName = leaf_of(dst);
    }

    // Never held by a FIFO, never through a link: only a regular file is
    // copied. Its one status call is the extended one. A regular file
    // ignores O_NONBLOCK, so it stays set.
    const int inFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    kest::UniqueFd in(walk && walk->srcDirSt ? kest::tree::open_name(srcDir, *walk->srcDirSt, srcName, inFlags)
                                             : kest::tree::open_at(srcDir, srcName, inFlags));
    KEST_STAT kst{};
    if (in && KLIBCFileFStat(in.get(), 11, &kst) != 0) in.reset();
    if (in && !S_ISREG(kst.st_mode)) {
        errno = S_ISDIR(kst.st_mode) ? EISDIR : EINVAL;
        in.reset();
    }
    if (!in) {
        if (errno == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        else {
            KEST_LOG_ERR("failed to check [%s] [(%d)%m]", src, errno);
            KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
        }
        return fail();
    }
    const struct stat srcSt = identity_of(kst);
    if (held) held->reset(::fcntl(in.get(), F_DUPFD_CLOEXEC, 0));
    const uint64_t size = static_cast<uint64_t>(kst.st_size);

    // Every refusal that does not need the destination comes before it
    // exists, so that a retry never finds a file it takes for done.
    if (dstType == KEST_FS_VFAT && size >= kFatLimit) {
        KEST_SET_ERROR(KEST_COPY_ERR_TOO_BIG_FOR_FAT);
        return fail();
    }
    if (size > kSpaceCheckFrom) {
        struct statfs fs;
        if (::fstatfs(dstDir, &fs) != 0) {
            KEST_LOG_ERR("fstatfs failed. errno=%d/%m", errno);
            return fail();
        }
        if (static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) < size) {
            KEST_SET_ERROR(KLIB_ERR_NO_SPACE);
            return fail();
        }
    }

    const mode_t perms = static_cast<mode_t>(kst.st_mode & 0777);
    const int base = O_WRONLY | O_NOFOLLOW | O_NONBLOCK;
    kest::UniqueFd out;
    bool created = false;
    bool renamed = false;
    int unlinked = 0;
    // In the walk's own folder, opened with the status the walk holds.
    const auto open_out = [&](int flags) {
        if (walk && walk->dstDirSt && dstDir == dstDirIn)
            return kest::UniqueFd(kest::tree::open_name(dstDir, *walk->dstDirSt, dstName.c_str(), flags, perms));
        return kest::tree::open_path(dstDir, dstName, flags, perms);
    };
    for (;;) {
        out = open_out(base | O_CREAT | O_EXCL);
        if (out) {
            created = true;
            break;
        }
        if (errno == EEXIST && o.overwrite) {
            out = open_out(base);
            // A second name of another file (someone's hard link to a file
            // of root's) is never written through: the name goes and a new
            // file takes it, so the other file stays as it was.
            struct stat was {};
            if (out && ::fstat(out.get(), &was) == 0 && S_ISREG(was.st_mode) && was.st_nlink > 1 &&
                !kest::tree::same_file(was, srcSt) && unlinked < 3) {
                out.reset();
                ++unlinked;
                if (kest::tree::remove_same(dstDir, dstName.c_str(), was) != 0 && errno != ENOENT) {
                    open_dst_failed(errno, dst.c_str());
                    return fail();
                }
                continue;
            }
            if (out) break;
        }
        if (errno != EEXIST) {
            open_dst_failed(errno, dst.c_str());
            return fail();
        }
        if (!o.renameOnClash) return 0;
        char other[4096];
        if (renamed || o.renameOnClash(dst.c_str(), other, sizeof other, EEXIST) != 0) {
            KEST_SET_ERROR(kErrClash);
            return fail();
        }
        renamed = true;
        dst = other;
        kest::tree::At at = kest::tree::open_parent(AT_FDCWD, dst);
        if (!at) {
            open_dst_failed(errno, dst.c_str());
            return fail();
        }
        otherDir = std::move(at.dir);
        dstDir = otherDir.get();
        dstName = at.name;
    }
    // A file made here is new and regular; one that was there is looked at
    // before anything is truncated: the same file under another name (a
    // hard link) is left as it is.
    struct stat dstSt {};
    if (!created) {
        if (::fstat(out.get(), &dstSt) != 0 || !S_ISREG(dstSt.st_mode)) {
            open_dst_failed(errno ? errno : EINVAL, dst.c_str());
            return fail();
        }
        if (kest::tree::same_file(dstSt, srcSt)) return 0;
        if (::ftruncate(out.get(), 0) != 0) {
            open_dst_failed(errno, dst.c_str());
            return fail();
        }
    }
    // Only the file made or opened here goes, whatever has its name since.
    const auto remove_copy = [&] {
        if (created && ::fstat(out.get(), &dstSt) != 0) dstSt = {};
        out.reset();
        if (kest::tree::remove_same(dstDir, dstName.c_str(), dstSt) != 0)
            KEST_LOG_ERR("remove dst: [%s] error(%d)%m", dst.c_str(), errno);
    };

    kest::CopyWay way;
    way.sparse = static_cast<uint64_t>(kst.st_blocks) * 512 < size;
    if (walk) way.route = &walk->route;
    if (copy_data(in.get(), out.get(), size, o.progress, o.isCancelled, way) != 0) {
        const int code = KLIBCErrorGet();
        remove_copy();
        if (o.isCancelled && code == KEST_COPY_ERR_CANCELLED) return 0;
        KEST_SET_ERROR(code);
        return fail();
    }

    owner_and_mode(o, out.get(), dstType, kst, walk && walk->share);
    dos_bits_apply(out.get(), kst.st_attr, dst.c_str());
    times_apply(out.get(), kst, dst.c_str());
    if (o.copyAcl) acl_copy(src, dst.c_str(), in.get(), out.get());
    // A move removes its source, and a share move its whole tree, once
    // done: a companion that did not arrive fails the file then, and what
    // of the copy arrived goes.
    const bool whole = o.move || (walk && walk->whole);
    int carried;
    if (!(walk && walk->companions && dstDir == dstDirIn &&
          walk->companions->carry(srcDir, srcName, dstDir, dstName.c_str(), walk->dotted, src, dst.c_str(), o.move,
                                  belowShare, media_index_flag(pOpts), whole, out.get(), &carried)))
        carried = kest::sdk::ea::carry(src, dst.c_str(), o.move, o.eaDirFlag, srcType, dstType, belowShare,
                                       media_index_flag(pOpts), whole, out.get(), walk && walk->bare);
    if (carried != 0 && whole) {
        const int code = KLIBCErrorGet();
        KEST_LOG_ERR("Companions of [%s] did not all arrive at [%s] [0x%04X]", src, dst.c_str(),
                     static_cast<unsigned>(code));
        remove_copy();
        (void)KESTEARemoveData(0, dst.c_str());
        (void)KESTEARemoveData(1, dst.c_str());
        KEST_SET_ERROR(code);
        return fail();
    }
    in.reset();
    out.reset();
    // Only the file that was copied: whatever the user put at its name
    // since stays.
    if (o.move && !(o.isCancelled && o.isCancelled())) (void)kest::tree::remove_same(srcDir, srcName, srcSt);
    return 0;
}

}  // namespace kest::sdk::copy

int kest::sdk::copy::copy_file_holding(const char *szSrc, const char *szDst, const KEST_COPY_OPTIONS *pOpts,
                                       int dstFsType, int belowShare, kest::UniqueFd *source) {
    if (!szSrc || !szDst) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        if (pOpts && pOpts->onError && szSrc) pOpts->onError(szSrc, KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, copy_file(szSrc, szDst, pOpts, dstFsType, belowShare, source));
}

extern "C" int KESTCopyFileCopyInternal(const char *szSrc, const char *szDst, const KEST_COPY_OPTIONS *pOpts,
                                        int dstFsType, int belowShare) noexcept {
    return copy_file_holding(szSrc, szDst, pOpts, dstFsType, belowShare, nullptr);
}
