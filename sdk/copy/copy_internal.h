// Helpers shared by the file and directory copier. Not installed.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "ea_copy_whole.h"
#include "kestcopy.h"
#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kestrun.hpp"

// The options hold pointers: this platform's layout.
static_assert(sizeof(KEST_COPY_OPTIONS) == 7 * 4 + 4 * sizeof(void *) + 4 * 4 + (sizeof(void *) == 8 ? 4 : 0));
static_assert(offsetof(KEST_COPY_OPTIONS, progress) == (sizeof(void *) == 8 ? 32 : 28));
static_assert(offsetof(KEST_COPY_OPTIONS, noMediaIndex) == 28 + (sizeof(void *) == 8 ? 4 : 0) + 4 * sizeof(void *) + 12);

namespace kest::sdk::copy {

inline constexpr int kErrIsDir = KLIB_ERR_IS_DIR;
inline constexpr int kErrClash = KLIB_ERR_ENTRY_EXISTS;
inline constexpr int kErrQuota = KLIB_ERR_QUOTA;
inline constexpr int kErrShort = KLIB_ERR_COPY_FAILED;
inline constexpr unsigned kDefaultUid = 1024;
inline constexpr unsigned kDefaultGid = 100;
// The first uid the appliance gives its users: below it are root and the
// system accounts, none of them a share's user.
inline constexpr unsigned kFirstUserUid = 1024;

// The options as the copier reads them (a NULL pointer is all zero).
inline const KEST_COPY_OPTIONS &options_of(const KEST_COPY_OPTIONS *p) {
    static const KEST_COPY_OPTIONS none{};
    return p ? *p : none;
}
inline int media_index_flag(const KEST_COPY_OPTIONS *p) { return p && p->noMediaIndex == 1 ? 0 : 1; }
inline unsigned default_uid(const KEST_COPY_OPTIONS &o) { return o.defaultUid ? o.defaultUid : kDefaultUid; }
inline unsigned default_gid(const KEST_COPY_OPTIONS &o) { return o.defaultGid ? o.defaultGid : kDefaultGid; }

// KESTGetFSType, with the statfs failure logged and mapped as every copy
// entry does.
int fs_type_logged(const char *path);

// The DOS bits of an extended status onto an open descriptor (failures at
// debug level, naming path).
void dos_bits_apply(int fd, std::uint32_t attr, const char *path);

// Access, modification and creation times of the extended status, onto
// the open file fd (path names it in the log).
void times_apply(int fd, const KEST_STAT &st, const char *path);

// "-copy" of the ACL tool. The tool takes paths: it is given them only
// while they still lead, through no link, to the files held open.
void acl_copy(const char *src, const char *dst, int srcFd, int dstFd);

// Whether the tool ran as KLIBCProcExec counts it (a negative result there:
// not started, killed, or its status lost); its exit status is not looked at.
bool tool_ran(const kest::Result &r);

// What a tree walk knows for each file it copies, found once: the source's
// file-system type, whether copy_file_range goes between its two file
// systems (the walk's destination is one), and whether the copy must
// arrive whole (a share move: a companion that does not arrive fails the
// file).
struct FileWalk {
    int srcType = -1;
    kest::CopyRoute route;
    bool whole = false;
    // The file's folder has no "@eaDir" and no "._" file of its name.
    bool bare = false;
    // The status of the two folders the file is copied between, as the walk
    // holds them (nullptr: looked at by the open).
    const struct stat *srcDirSt = nullptr, *dstDirSt = nullptr;
    // The companions of the file's folder, by descriptor (nullptr: by path),
    // and whether a "._" file of its name stands beside it.
    kest::sdk::ea::FolderCarry *companions = nullptr;
    bool dotted = false;
    // The copy of a moved share: what is not its users' keeps its owner.
    bool share = false;
};

// One regular file copied or moved from srcName in srcDir to dstName in
// dstDir, every call by descriptor: src and dst are the whole paths, for
// the log, the callbacks and the metadata companions. As
// KESTCopyFileCopyInternal: 0 (also skipped or cancelled) or -1. A move to
// another volume (and a whole walk) fails, keeping its source, when a
// companion does not arrive.
int copy_file_at(int srcDir, const char *srcName, int dstDir, const char *dstName, const char *src, const char *dst,
                 const KEST_COPY_OPTIONS *pOpts, int dstType, int belowShare, kest::UniqueFd *held = nullptr,
                 FileWalk *walk = nullptr);

// Owner first (not on vfat), then the full mode: a copy never carries
// set-id bits while it still belongs to whoever created it. A file with a
// second name elsewhere keeps its owner and group: it may be anyone's, and
// the default group could not read it before; so does, in the copy of a
// moved share (share), anything of root's or of a system account.
void owner_and_mode(const KEST_COPY_OPTIONS &o, int fd, int dstType, const KEST_STAT &st, bool share = false);
// Whether a copy without keepOwner keeps the source's owner and group
// (above) instead of taking the default ones.
inline bool keeps_owner(mode_t mode, unsigned long links, unsigned uid, bool share) {
    return (S_ISREG(mode) && links > 1) || (share && uid < kFirstUserUid);
}

// The device and inode of an extended status as the kernel's own status
// record gives them, for kest::tree's same-file checks.
struct stat identity_of(const KEST_STAT &st);

// The directory copy with what the caller of a move needs to know: complete
// is cleared by every entry that did not arrive (failed, cancelled, or of a
// kind that is never copied).
// With specials, symbolic links and FIFOs are made again at the
// destination as what they are (never followed), and anything else that
// cannot be copied (a socket, a device) fails the entry.
int copy_directory(const char *src, const char *dst, const KEST_COPY_OPTIONS *pOpts, bool *complete,
                   bool specials = false);
int copy_tree(const char *src, const char *dst, const KEST_COPY_OPTIONS *pOpts, int srcType, int dstType,
              int belowShare, bool *complete, bool specials = false);
// Both into the folder dstDir holds, at dstName: the destination is reached
// from that descriptor alone, never by its path again (a staging folder in
// a tree others write); dst names it in messages and for the companions.
int copy_directory_at(const char *src, int dstDir, const char *dstName, const char *dst,
                      const KEST_COPY_OPTIONS *pOpts, bool *complete, bool specials = false);
int copy_tree_at(const char *src, int dstDir, const char *dstName, const char *dst, const KEST_COPY_OPTIONS *pOpts,
                 int srcType, int dstType, int belowShare, bool *complete, bool specials = false);

// KESTCopyFileCopyInternal; source, when given, receives a descriptor of
// the file the copy read from (left empty when it never opened one).
int copy_file_holding(const char *src, const char *dst, const KEST_COPY_OPTIONS *pOpts, int dstType, int belowShare,
                      kest::UniqueFd *source);

// KESTCopyFileCopyFd the way the caller knows to be best (a sparse source,
// the walk's route); the descriptors are valid.
int copy_data(int in, int out, std::uint64_t size, void (*progress)(std::uint64_t, std::uint64_t),
              int (*isCancelled)(void), const kest::CopyWay &way);

// onError when given, with the error state's code.
void report(const KEST_COPY_OPTIONS &o, const char *path);

}  // namespace kest::sdk::copy
