#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backup_archive_bit.h"
#include "copy_internal.h"
#include "ea_copy_whole.h"
#include "kestea.h"
#include "kestfd.hpp"
#include "kestfs.h"
#include "kestguard.hpp"
#include "kesttree.hpp"
#include "kestwalk.hpp"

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

// Whether nothing stands at name in dir (no link followed); an error
// other than ENOENT counts as something there.
bool absent(int dir, const std::string &name) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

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
        KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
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
        const bool keep = o.keepOwner == 1 || keeps_owner(st.st_mode, st.st_nlink, st.st_uid, w.files->share);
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

// The size of what a move renamed into place, counted as the copy walks:
// regular files only, no link followed, no other file system entered.
class SizeCount final : public kest::tree::Visitor {
public:
    using Next = kest::tree::Next;
    Next enter(const kest::tree::Folder &) override { return Next::kGo; }
    Next entry(const kest::tree::Folder &at, const kest::tree::Entry &e) override {
        struct stat st;
        if (e.type == DT_REG && ::fstatat(at.fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
        return Next::kGo;
    }
    Next leave(const kest::tree::Folder &) override { return Next::kGo; }
    Next refused(const kest::tree::Folder &, const kest::tree::Entry &, int) override { return Next::kGo; }
    uint64_t total = 0;
};

// Why an open of a source folder failed, as the copy says it.
void open_failed(int err, const char *path) {
    if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
    else if (err == ENOENT) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
    else if (err == ENAMETOOLONG) KEST_SET_ERROR(KLIB_ERR_EA_PATH);
    else if (err == EXDEV) {
        KEST_LOG_ERR("not copied: [%s] is another file system", path);
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
    } else {
        errno = err;
        KEST_LOG_ERR("failed to opendir: source dir name = %s, reason=[(%d)%m]", path, err);
        KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
    }
}

// What the walk saw of the folder's companions in its parent: none (bare),
// or its parent's "@eaDir" held (carry, and whether a "._" file of its
// name stands beside it).
struct Beside {
    bool bare = false;
    kest::sdk::ea::FolderCarry *carry = nullptr;
    bool dotted = false;
};

// A move first tries a rename of the whole folder (one file system, no
// clash); 1 when that moved it, 0 when it must be copied, -1 on a failure.
int move_whole(const Walk &w, int srcAt, const char *srcName, int dstAt, const char *dstName, const std::string &src,
               const std::string &dst, const Beside &beside) {
    const KEST_COPY_OPTIONS &o = w.o;
    const int moved = o.overwrite ? ::renameat(srcAt, srcName, dstAt, dstName)
                                  : kest::tree::rename_noreplace(srcAt, srcName, dstAt, dstName);
    if (moved == 0) {
        if (o.progress) {
            SizeCount size;
            if (kest::tree::walk(dstAt, dstName, size) != 0)
                KEST_LOG_ERR("failed to get size of [%s], reason=[(%d)%m]", dst.c_str(), errno);
            o.progress(size.total, 0);
        }
        int rc;
        if (!(beside.carry && beside.carry->carry(srcAt, srcName, dstAt, dstName, beside.dotted, src.c_str(),
                                                  dst.c_str(), o.move, w.belowShare, media_index_flag(w.pOpts), false,
                                                  -1, &rc)))
            rc = kest::sdk::ea::carry(src.c_str(), dst.c_str(), o.move, o.eaDirFlag, w.srcType, w.dstType,
                                      w.belowShare, media_index_flag(w.pOpts), false, -1, beside.bare);
        if (rc != 0) {
            KEST_LOG_ERR("failed to carry the companions of [%s] to [%s]", src.c_str(), dst.c_str());
            return -1;
        }
        return 1;
    }
    const int err = errno;
    if (err == EPERM || err == EACCES || err == EROFS || err == ENOENT) {
        KEST_LOG_ERR("rename fail from(%s) to(%s) reason[(%d)%m]", src.c_str(), dst.c_str(), err);
        KEST_SET_ERROR(err == ENOENT ? KLIB_ERR_NO_SUCH_FILE : KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    if (err != EXDEV && err != EBUSY && err != EEXIST && err != ENOTEMPTY) {
        KEST_LOG_ERR("rename [%s] to [%s] fail reason[(%d)%m]", src.c_str(), dst.c_str(), err);
        KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
        return -1;
    }
    return 0;
}

// The folder being made at the destination, one a level: what it is (the
// way back is checked against it), how long the destination path was
// before its name, whether it was there before, and the source's status
// from before its listing; whether the source folder has no "@eaDir"
// (bare), the names its "._" files stand for, and whether it has no
// companion in its parent (ownBare).
struct DstLevel {
    struct stat st;
    std::size_t above;
    bool existed;
    KEST_STAT kst;
    bool bare, ownBare;
    std::unordered_set<std::string> dotted;
    // The source folder's companions by descriptor, once its "@eaDir" is seen.
    std::optional<kest::sdk::ea::FolderCarry> companions;
};

// The tree copy as a visitor of the walk: each folder is made at the
// destination on the way down and given its metadata on the way up; one
// destination folder is held at a time, as on the source side.
class TreeCopy final : public kest::tree::Visitor {
public:
    using Next = kest::tree::Next;
    using Folder = kest::tree::Folder;
    using Entry = kest::tree::Entry;

    TreeCopy(const Walk &w, std::string src, std::string dst, int dstTop, std::string dstTopName)
        : w_(w), o_(w.o), src_(std::move(src)), dst_(std::move(dst)), dstTop_(dstTop), topName_(std::move(dstTopName)) {}

    Next enter(const Folder &f) override;
    void listed(const Folder &f, const std::vector<Entry> &entries) override;
    Next entry(const Folder &at, const Entry &e) override;
    Next leave(const Folder &f) override;
    Next refused(const Folder &at, const Entry &e, int err) override;

    bool failed() const { return failed_; }
    bool cancelled() const { return cancelled_; }

private:
    std::string src_path(const Folder &f) const { return f.path.empty() ? src_ : src_ + "/" + f.path; }
    int dst_at() const { return levels_.empty() ? dstTop_ : dstFd_.get(); }
    // A failed entry: the copy is not whole; at the top, or when the
    // caller stops on errors, the walk ends.
    Next fail(const Folder &f) {
        incomplete(w_);
        if (f.depth == 0 && levels_.empty()) failed_ = true;
        if (o_.stopOnError) failed_ = true;
        return failed_ ? Next::kStop : Next::kSkip;
    }
    Next fail_entry() {
        incomplete(w_);
        if (!o_.stopOnError) return Next::kGo;
        failed_ = true;
        return Next::kStop;
    }
    bool cancel_asked() {
        if (!o_.isCancelled || !o_.isCancelled()) return false;
        cancelled_ = true;
        incomplete(w_);
        return true;
    }
    bool make_dst(const Folder &f, const std::string &src);
    bool dst_exists(const std::string &leaf, const std::string &dst);
    Next file(const Folder &at, const Entry &e, const std::string &cs, const std::string &cd);
    bool finish(const Folder &f, const DstLevel &l, int upFd);
    bool carried(const Folder &f, const DstLevel &l, int upFd, const std::string &src);
    bool climb_dst(kest::UniqueFd &up);

    const Walk &w_;
    const KEST_COPY_OPTIONS &o_;
    const std::string src_;
    std::string dst_;
    const int dstTop_;
    const std::string topName_;
    kest::UniqueFd dstFd_;
    std::vector<DstLevel> levels_;
    bool failed_ = false, cancelled_ = false;
};

// Whether what stands at leaf is a folder to copy into.
bool TreeCopy::dst_exists(const std::string &leaf, const std::string &dst) {
    struct stat st;
    if (::fstatat(dst_at(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int e = errno;
        if (e == ENOENT) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
        else if (e == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        else {
            KEST_LOG_ERR("failed to stat destination path = %s, reason=[(%d)%m]", dst.c_str(), e);
            KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        }
        report(o_, dst.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        KEST_SET_ERROR(KLIB_ERR_DEST_UNEXAMINABLE);
        report(o_, dst.c_str());
        return false;
    }
    return true;
}

// The destination folder of f made (or found) and held as the one the
// copy is in; its level pushed.
bool TreeCopy::make_dst(const Folder &f, const std::string &src) {
    std::string dst = levels_.empty() ? dst_ : dst_ + "/" + f.name;
    if (w_.dstType == KEST_FS_VFAT) {
        char fat[kPathMax];
        if (KESTCopyStrReplaceFatReservedChar(dst.c_str(), fat, sizeof fat) != 0) {
            KEST_LOG_ERR("failed to replace FAT filename=[%s], reason=[0x%04X]", dst.c_str(),
                         static_cast<unsigned>(KLIBCErrorGet()));
            KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
            return false;
        }
        dst = fat;
    }
    const std::string leaf = dst.rfind('/') == std::string::npos ? dst : dst.substr(dst.rfind('/') + 1);
    // Known from the parent's listing below the top, so that a file or
    // folder with no companion is not searched for one by path; the
    // folder's own "@eaDir" from its listing (listed).
    const bool ownBare = levels_.empty() ? absent(f.parent, kest::sdk::ea::kEaDirName) && absent(f.parent, "._" + f.name)
                                         : levels_.back().bare && !levels_.back().dotted.count(f.name);
    DstLevel l{{}, dst_.size(), false, {}, false, ownBare, {}, {}};
    if (KLIBCFileFStat(f.fd, 9, &l.kst) != 0) {
        const int err = errno;
        KEST_LOG_ERR("KLIBCFileStat: (%s), %s, kesterr=%x.", src.c_str(), std::strerror(err),
                     static_cast<unsigned>(KLIBCErrorGet()));
        stat_failed(err);
        return false;
    }
    if (::mkdirat(dst_at(), leaf.c_str(), static_cast<mode_t>(l.kst.st_mode & 0777)) != 0) {
        if (errno != EEXIST) {
            mkdir_failed(errno, dst.c_str());
            report(o_, dst.c_str());
            return false;
        }
        if (!dst_exists(leaf, dst)) return false;
        l.existed = true;
    }
    kest::UniqueFd fd = kest::tree::open_dir(dst_at(), leaf, &l.st);
    if (!fd) {
        const int err = errno;
        if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        else if (err == ENOENT) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
        else {
            KEST_LOG_ERR("failed to open dest path = %s, reason=[(%d)%m]", dst.c_str(), err);
            KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
        }
        return false;
    }
    dstFd_ = std::move(fd);
    // The folder above holds no descriptor while the walk is below it.
    if (!levels_.empty() && levels_.back().companions) levels_.back().companions->release();
    levels_.push_back(std::move(l));
    dst_ = dst;
    return true;
}

kest::tree::Next TreeCopy::enter(const Folder &f) {
    if (f.depth > 0) {
        if (KESTEAIsHiddenDir(f.name.c_str()) || f.name.compare(0, 2, "._") == 0) return Next::kSkip;
        if (cancel_asked()) return Next::kStop;
    }
    const std::string src = src_path(f);
    if (f.depth > 0 && (src.size() >= kPathMax || dst_.size() + 1 + f.name.size() >= kPathMax)) {
        KEST_SET_ERROR(KLIB_ERR_EA_PATH);
        report(o_, src.c_str());
        return fail(f);
    }
    // The top was offered for a rename before the walk.
    if (o_.move && f.depth > 0) {
        Beside beside;
        if (!levels_.empty()) {
            DstLevel &up = levels_.back();
            beside = {up.bare && !up.dotted.count(f.name), up.companions ? &*up.companions : nullptr,
                      up.dotted.count(f.name) > 0};
        }
        const int rc =
            move_whole(w_, f.parent, f.name.c_str(), dst_at(), f.name.c_str(), src, dst_ + "/" + f.name, beside);
        if (rc < 0) return fail(f);
        if (rc > 0) {
            if (o_.clearArchiveBit) (void)kest::sdk::backup::clean_archive_bit(f.parent);
            return Next::kSkip;
        }
    }
    return make_dst(f, src) ? Next::kGo : fail(f);
}

// One regular file, link or FIFO.
kest::tree::Next TreeCopy::file(const Folder &at, const Entry &e, const std::string &cs, const std::string &cd) {
    const char *name = e.name.c_str();
    const bool special_kind = e.type != DT_REG;
    struct stat st {};
    if (w_.specials && special_kind && ::fstatat(at.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (!o_.stopOnError) return fail_entry();
        if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        else if (err == ENOENT) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        else {
            KEST_LOG_ERR("failed to stat destination path = %s, reason=[(%d)%m]", cs.c_str(), err);
            KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
        }
        return fail_entry();
    }
    int rc;
    if (e.type == DT_REG) {
        w_.files->bare = levels_.back().bare && !levels_.back().dotted.count(e.name);
        w_.files->srcDirSt = &at.st;
        w_.files->dstDirSt = &levels_.back().st;
        w_.files->companions = levels_.back().companions ? &*levels_.back().companions : nullptr;
        w_.files->dotted = levels_.back().dotted.count(e.name) > 0;
        rc = copy_file_at(at.fd, name, dstFd_.get(), name, cs.c_str(), cd.c_str(), w_.pOpts, w_.dstType, w_.belowShare,
                          nullptr, w_.files);
        w_.files->srcDirSt = w_.files->dstDirSt = nullptr;
        w_.files->companions = nullptr;
    } else if (w_.specials && (S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode))) {
        rc = special(w_, at.fd, name, st, dstFd_.get(), cs, cd);
    } else if (w_.specials) {
        // A socket or a device: nothing can stand for it, so the copy is
        // not whole and says so.
        KEST_LOG_ERR("failed to copy [%s]: neither file, folder, link nor FIFO", cs.c_str());
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        report(o_, cs.c_str());
        rc = -1;
    } else {
        // Links, devices, pipes and sockets are never copied.
        incomplete(w_);
        return Next::kGo;
    }
    if (rc != 0) return fail_entry();
    if (o_.clearArchiveBit && kest::sdk::backup::clean_archive_bit(at.fd) != 0)
        KEST_LOG_ERR("KESTBackupCleanDirArchiveBit() failed!! szDir=[%s], kesterr=[0x%04X]", src_path(at).c_str(),
                     static_cast<unsigned>(KLIBCErrorGet()));
    return Next::kGo;
}

void TreeCopy::listed(const Folder &f, const std::vector<Entry> &entries) {
    DstLevel &l = levels_.back();
    l.bare = true;
    for (const Entry &e : entries) {
        if (e.name == kest::sdk::ea::kEaDirName) l.bare = false;
        else if (e.name.compare(0, 2, "._") == 0) l.dotted.insert(e.name.substr(2));
    }
    if (!l.bare) l.companions.emplace(f.fd, f.st, w_.srcType, w_.dstType);
}

kest::tree::Next TreeCopy::entry(const Folder &at, const Entry &e) {
    const char *name = e.name.c_str();
    if (KESTEAIsHiddenDir(name) || std::strncmp(name, "._", 2) == 0) return Next::kGo;
    if (cancel_asked()) return Next::kStop;
    const std::string cs = src_path(at) + "/" + e.name, cd = dst_ + "/" + e.name;
    if (cs.size() >= kPathMax || cd.size() >= kPathMax) {
        KEST_SET_ERROR(KLIB_ERR_EA_PATH);
        incomplete(w_);
        report(o_, cs.c_str());
        return fail_entry();
    }
    return file(at, e, cs, cd);
}

kest::tree::Next TreeCopy::refused(const Folder &at, const Entry &e, int err) {
    if (KESTEAIsHiddenDir(e.name.c_str()) || e.name.compare(0, 2, "._") == 0) return Next::kGo;
    const std::string cs = src_path(at) + "/" + e.name;
    open_failed(err, cs.c_str());
    report(o_, cs.c_str());
    return fail_entry();
}

// The folder's metadata onto its copy, once all it holds arrived: DOS
// bits, ACL, companions, owner and mode, times (the access time from
// before the listing read it).
bool TreeCopy::finish(const Folder &f, const DstLevel &l, int upFd) {
    const std::string src = src_path(f);
    KEST_STAT fin{};
    if (KLIBCFileFStat(f.fd, 3, &fin) != 0) {
        const int err = errno;
        KEST_LOG_ERR("failed to stat source path = %s, reason=[(%d)%m]", dst_.c_str(), err);
        stat_failed(err);
        return false;
    }
    fin.st_atime_sec = l.kst.st_atime_sec;
    fin.st_atime_nsec = l.kst.st_atime_nsec;
    dos_bits_apply(dstFd_.get(), fin.st_attr, dst_.c_str());
    if (o_.copyAcl) acl_copy(src.c_str(), dst_.c_str(), f.fd, dstFd_.get());
    const bool arrived = carried(f, l, upFd, src);
    owner_and_mode(o_, dstFd_.get(), w_.dstType, fin, w_.files->share);
    times_apply(dstFd_.get(), fin, dst_.c_str());
    if (!arrived) {
        // The folder's companions did not arrive: the copy is not whole.
        KEST_LOG_ERR("failed to carry the companions of [%s] to [%s]", src.c_str(), dst_.c_str());
        report(o_, src.c_str());
        return false;
    }
    return true;
}

// The folder's companions: by descriptor where its parent's "@eaDir" is
// held (upFd is the copy's parent) or, for the top, can be, else by path. A copy that must be
// whole (a move, a share move) counts every companion that did not arrive;
// the public call may pass over one.
bool TreeCopy::carried(const Folder &f, const DstLevel &l, int upFd, const std::string &src) {
    const bool whole = o_.move || w_.files->whole;
    DstLevel *parent = levels_.size() >= 2 ? &levels_[levels_.size() - 2] : nullptr;
    int rc;
    if (upFd >= 0 && parent && parent->companions &&
        parent->companions->carry(f.parent, f.name.c_str(), upFd, dst_.c_str() + l.above + 1,
                                  parent->dotted.count(f.name) > 0, src.c_str(), dst_.c_str(), o_.move,
                                  w_.belowShare, media_index_flag(w_.pOpts), whole, dstFd_.get(), &rc))
        return rc == 0;
    // The top's, from the "@eaDir" of the folder the walk started in.
    struct stat upSt;
    if (!parent && !l.ownBare && topName_.find('/') == std::string::npos && ::fstat(f.parent, &upSt) == 0) {
        kest::sdk::ea::FolderCarry top(f.parent, upSt, w_.srcType, w_.dstType);
        const bool dotted = !absent(f.parent, "._" + f.name);
        if (top.carry(f.parent, f.name.c_str(), dstTop_, topName_.c_str(), dotted, src.c_str(), dst_.c_str(),
                      o_.move, w_.belowShare, media_index_flag(w_.pOpts), whole, dstFd_.get(), &rc)) {
            if (o_.move) top.finish(f.parent);
            return rc == 0;
        }
    }
    return kest::sdk::ea::carry(src.c_str(), dst_.c_str(), o_.move, o_.eaDirFlag, w_.srcType, w_.dstType,
                                w_.belowShare, media_index_flag(w_.pOpts), whole, dstFd_.get(), l.ownBare) == 0;
}

// The destination folder above into up, which must still be the one the
// copy came down from (none above the top).
bool TreeCopy::climb_dst(kest::UniqueFd &up) {
    if (levels_.size() < 2) return true;
    up.reset(::openat(dstFd_.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!up || ::fstat(up.get(), &st) != 0 || !kest::tree::same_file(st, levels_[levels_.size() - 2].st)) {
        up.reset();
        KEST_LOG_ERR("the folder above [%s] is no longer the one copied into", dst_.c_str());
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        return false;
    }
    return true;
}

kest::tree::Next TreeCopy::leave(const Folder &f) {
    DstLevel l = std::move(levels_.back());
    if (l.companions) l.companions->finish(f.fd);
    kest::UniqueFd up;
    const bool climbed = climb_dst(up);
    const bool done = finish(f, l, up ? up.get() : -1);
    const std::string src = src_path(f);
    dstFd_ = std::move(up);
    if (!climbed) {
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        failed_ = true;
        return Next::kStop;
    }
    levels_.pop_back();
    dst_.resize(l.above);
    if (!done) return fail(f) == Next::kStop ? Next::kStop : Next::kGo;
    // Only the folder that was walked: one put at its name since stays.
    if (o_.move && !(l.existed && !o_.overwrite)) {
        if (kest::tree::remove_same(f.parent, f.name.c_str(), f.st) != 0 && errno != ENOENT && errno != EBUSY)
            KEST_LOG_ERR("failed to remove(%s), reason=[(%d)%m]", src.c_str(), errno);
    }
    if (f.depth > 0 && o_.clearArchiveBit) (void)kest::sdk::backup::clean_archive_bit(f.parent);
    return Next::kGo;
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
    kest::tree::At to = kest::tree::open_parent(AT_FDCWD, dst);
    if (!to) {
        mkdir_failed(errno, dst);
        report(options_of(pOpts), dst);
        return -1;
    }
    return copy_tree_at(src, to.dir.get(), to.name.c_str(), dst, pOpts, srcType, dstType, belowShare, complete,
                        specials);
}

int copy_tree_at(const char *src, int dstDir, const char *dstName, const char *dst, const KEST_COPY_OPTIONS *pOpts,
                 int srcType, int dstType, int belowShare, bool *complete, bool specials) {
    const std::string s = resolved(src), d = resolved(dst);
    if (d == s || d.compare(0, s.size() + 1, s + "/") == 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    FileWalk files{srcType, {}, complete != nullptr};
    files.share = specials;
    const Walk w{pOpts, options_of(pOpts), srcType, dstType, belowShare, complete, specials, &files};
    kest::tree::At from = kest::tree::open_parent(AT_FDCWD, src);
    if (!from) {
        const int err = errno;
        if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        else if (err == ENOENT) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        else {
            KEST_LOG_ERR("failed to opendir: source dir name = %s, reason=[(%d)%m]", src, err);
            KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
        }
        report(w.o, src);
        return -1;
    }
    if (w.o.move) {
        const int rc = move_whole(w, from.dir.get(), from.name.c_str(), dstDir, dstName, src, dst, {});
        if (rc != 0) return rc > 0 ? 0 : -1;
    }
    TreeCopy copy(w, src, dst, dstDir, dstName);
    if (kest::tree::walk(from.dir.get(), from.name.c_str(), copy) == 0 || copy.cancelled()) return 0;
    if (!copy.failed()) {
        // The walk itself stopped: the top could not be opened, or a folder
        // was moved away under it.
        if (errno == ESTALE) {
            KEST_LOG_ERR("[%s] changed while it was copied", src);
            KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        } else {
            open_failed(errno, src);
        }
        report(w.o, src);
    }
    return -1;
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
