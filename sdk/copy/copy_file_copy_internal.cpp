#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "copy_internal.h"
#include "kestea.h"
#include "kestfd.hpp"
#include "kestfs.h"
#include "kestguard.hpp"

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

// A rename of the source; without overwrite an existing destination is
// never replaced, whatever appears there meanwhile.
int rename_source(const char *src, const char *dst, bool overwrite) {
    if (overwrite) return ::rename(src, dst);
    if (::renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    if (::lstat(dst, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(src, dst);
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
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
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
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
    }
}

void owner_after_rename(const KEST_COPY_OPTIONS *p, int srcType, const char *dst) {
    if (srcType == KEST_FS_VFAT || !p || p->keepOwner || !am_root()) return;
    const unsigned uid = default_uid(*p), gid = default_gid(*p);
    if (::fchownat(AT_FDCWD, dst, uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        KEST_LOG_ERR("failed to chown destination to uid=%u, gid=%u, errno=%d/%m", uid, gid, errno);
}

int copy_file(const char *src, const char *dstArg, const KEST_COPY_OPTIONS *pOpts, int dstType, int belowShare,
              kest::UniqueFd *held) {
    const KEST_COPY_OPTIONS &o = options_of(pOpts);
    auto fail = [&] {
        report(o, src);
        return -1;
    };
    const int srcType = fs_type_logged(src);
    if (srcType < 0) return fail();
    std::string dst = dstArg;
    const auto ea_copy = [&] {
        (void)KESTEACopy(src, dst.c_str(), o.move, o.eaDirFlag, srcType, dstType, belowShare, media_index_flag(pOpts));
    };

    if (o.move) {
        if (rename_source(src, dst.c_str(), o.overwrite != 0) == 0) {
            struct stat st;
            if (::lstat(dst.c_str(), &st) != 0) {
                KEST_LOG_ERR("failed to get size of [%s], reason=[(%d)%m]", dst.c_str(), errno);
                return fail();
            }
            owner_after_rename(pOpts, srcType, dst.c_str());
            if (o.progress) o.progress(static_cast<uint64_t>(st.st_size), 0);
            if (dstType < 0) dstType = srcType;
            ea_copy();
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
            KEST_SET_ERROR(KLIB_ERR_UNICODE);
            return fail();
        }
        dst = fat;
    }

    KEST_STAT kst{};
    kest::UniqueFd in(KESTCopyOpenAndCheckIsRegular(src, O_RDONLY | O_NOFOLLOW, 0, nullptr, &kst));
    if (!in) {
        if (errno == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        else {
            KEST_LOG_ERR("failed to check [%s] [(%d)%m]", src, errno);
            KEST_SET_ERROR(KLIB_ERR_UNICODE);
        }
        return fail();
    }
    if (held) held->reset(::fcntl(in.get(), F_DUPFD_CLOEXEC, 0));
    struct stat srcSt;
    if (::fstat(in.get(), &srcSt) != 0) return fail();
    const uint64_t size = static_cast<uint64_t>(kst.st_size);

    // Every refusal that does not need the destination comes before it
    // exists, so that a retry never finds a file it takes for done.
    if (dstType == KEST_FS_VFAT && size >= kFatLimit) {
        KEST_SET_ERROR(KEST_COPY_ERR_TOO_BIG_FOR_FAT);
        return fail();
    }
    if (size > kSpaceCheckFrom) {
        struct statfs fs;
        if (::statfs(parent_of(dst).c_str(), &fs) != 0) {
            KEST_LOG_ERR("fstatfs failed. errno=%d/%m", errno);
            return fail();
        }
        if (static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) < size) {
            KEST_SET_ERROR(KLIB_ERR_NO_SPACE);
            return fail();
        }
    }

    const mode_t perms = static_cast<mode_t>(kst.st_mode & 0777);
    const int base = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    kest::UniqueFd out;
    bool created = false;
    bool renamed = false;
    for (;;) {
        out.reset(::open(dst.c_str(), base | O_CREAT | O_EXCL, perms));
        if (out) {
            created = true;
            break;
        }
        if (errno == EEXIST && o.overwrite) {
            out.reset(::open(dst.c_str(), base));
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
    }
    struct stat dstSt;
    if (::fstat(out.get(), &dstSt) != 0 || !S_ISREG(dstSt.st_mode)) {
        open_dst_failed(errno ? errno : EINVAL, dst.c_str());
        return fail();
    }
    // The same file under another name (a hard link): compare before
    // anything is truncated.
    if (dstSt.st_dev == srcSt.st_dev && dstSt.st_ino == srcSt.st_ino) return 0;
    (void)::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) & ~O_NONBLOCK);
    if (!created && ::ftruncate(out.get(), 0) != 0) {
        open_dst_failed(errno, dst.c_str());
        return fail();
    }

    if (KESTCopyFileCopyFd(in.get(), out.get(), size, o.progress, o.isCancelled) != 0) {
        const int code = KLIBCErrorGet();
        out.reset();
        if (::unlink(dst.c_str()) != 0) KEST_LOG_ERR("remove dst: [%s] error(%d)%m", dst.c_str(), errno);
        if (o.isCancelled && code == KEST_COPY_ERR_CANCELLED) return 0;
        KEST_SET_ERROR(code);
        return fail();
    }

    owner_and_mode(o, out.get(), dstType, kst);
    dos_bits_apply(out.get(), kst.st_attr, dst.c_str());
    times_apply(dst.c_str(), kst);
    if (o.copyAcl) acl_copy(src, dst.c_str());
    ea_copy();
    in.reset();
    out.reset();
    if (o.move && !(o.isCancelled && o.isCancelled())) (void)::unlink(src);
    return 0;
}

}  // namespace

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
