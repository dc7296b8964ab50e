// Helpers shared by the extended-attribute operations. Not installed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ea_index_calls.h"
#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestea.h"
#include "kestfd.hpp"
#include "kestfs.h"

// The public records hold pointers: these are this platform's sizes.
static_assert(sizeof(KEST_EAS_ENTRY) == (sizeof(char *) == 8 ? 24 : 16));
static_assert(offsetof(KEST_EAS_ENTRY, flags) == 8);
static_assert(offsetof(KEST_EAS_ENTRY, nameLen) == 10);
static_assert(offsetof(KEST_EAS_ENTRY, name) == (sizeof(char *) == 8 ? 16 : 12));
static_assert(sizeof(KEST_EAS_HEADER) == 124);
static_assert(offsetof(KEST_EAS, entries) == (sizeof(void *) == 8 ? 128 : 124));
static_assert(offsetof(KEST_EAS, fd) == offsetof(KEST_EAS, entries) + sizeof(void *) + 4);
static_assert(sizeof(KEST_EA_INDEX_OPTS) == 8);

namespace kest::sdk::ea {

inline constexpr const char kEaDir[] = "@eaDir";
inline constexpr const char kStreamResource[] = "KestResource";
inline constexpr const char kStreamEa[] = "KestEAStream";
inline constexpr const char kOldResource[] = "KEST:Resource";
inline constexpr const char kIndexer[] = "/usr/kest/bin/kestindex";
inline constexpr const char kFinderInfo[] = "com.apple.FinderInfo";
inline constexpr const char kResourceFork[] = "com.apple.ResourceFork";

inline constexpr std::uint32_t kAdMagic = 0x00051607;
inline constexpr std::uint32_t kAdVersion2 = 0x00020000;
inline constexpr std::uint32_t kAdVersion1 = 0x00010000;
inline constexpr std::uint32_t kAttrMagic = 0x41545452;  // "ATTR"
inline constexpr std::uint32_t kIdResourceFork = 2;
inline constexpr std::uint32_t kIdFinderInfo = 9;
inline constexpr std::uint32_t kIdFileInfo = 14;

// ---- big-endian fields ----------------------------------------------------

inline std::uint16_t get_be16(const unsigned char *p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t get_be32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline void put_be16(unsigned char *p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void put_be32(unsigned char *p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// ---- on-disk layouts (byte arrays only, so nothing is padded) -------------

struct AdEntryDisk {
    unsigned char id[4], offset[4], length[4];
};
static_assert(sizeof(AdEntryDisk) == 12);

// The AppleDouble header up to its entry count.
struct AdHeadDisk {
    unsigned char magic[4], version[4], filler[16], count[2];
};
static_assert(sizeof(AdHeadDisk) == 26);

// The attribute stream's fixed 120 bytes.
struct EasHeaderDisk {
    AdHeadDisk head;
    AdEntryDisk ad[2];
    unsigned char finderInfo[32], pad[2];
    unsigned char attrMagic[4], debugTag[4], totalSize[4], dataStart[4], dataLength[4];
    unsigned char reserved[12], flags[2], attrCount[2];
};
static_assert(sizeof(EasHeaderDisk) == 120);
static_assert(offsetof(EasHeaderDisk, ad) == 26);
static_assert(offsetof(EasHeaderDisk, finderInfo) == 50);
static_assert(offsetof(EasHeaderDisk, attrMagic) == 84);
static_assert(offsetof(EasHeaderDisk, totalSize) == 92);
static_assert(offsetof(EasHeaderDisk, dataStart) == 96);
static_assert(offsetof(EasHeaderDisk, reserved) == 104);
static_assert(offsetof(EasHeaderDisk, flags) == 116);
static_assert(offsetof(EasHeaderDisk, attrCount) == 118);

// An attribute entry's fixed part; the name follows.
struct EasEntryDisk {
    unsigned char offset[4], length[4], flags[2], nameLen[1];
};
static_assert(sizeof(EasEntryDisk) == 11);

// The resource stream's header as this system writes it.
struct ResourceHeaderDisk {
    AdHeadDisk head;
    AdEntryDisk ad[2];
    unsigned char finderInfo[32];
    unsigned char pad[2];
};
static_assert(sizeof(ResourceHeaderDisk) == 84);
static_assert(offsetof(ResourceHeaderDisk, finderInfo) == 50);

inline constexpr std::uint32_t kEasHeaderSize = sizeof(EasHeaderDisk);

// Bytes an entry with a name length (NUL counted) takes in the table.
inline std::uint32_t entry_size(unsigned nameLen) { return (nameLen + 14u) & ~3u; }

void encode_header(const KEST_EAS_HEADER &h, unsigned char out[kEasHeaderSize]);
void decode_header(const unsigned char in[kEasHeaderSize], KEST_EAS_HEADER &h);
// The header of a new, empty stream.
void new_header(KEST_EAS_HEADER &h);

// ---- I/O ------------------------------------------------------------------

// pread of the whole count, retried on EINTR; the count done.
std::size_t read_at(int fd, void *buf, std::size_t n, off_t off);

// ---- paths ----------------------------------------------------------------

// The directory part (through the last '/') and the last component of a
// path, a trailing '/' ignored.
struct PathParts {
    std::string dir;
    std::string name;
};
PathParts split_path(std::string_view path);

// A path's parent directory opened for *at calls. Every component from the
// first "@eaDir" on is opened O_DIRECTORY|O_NOFOLLOW, so a link planted in a
// user-writable EA tree is refused (ELOOP/ENOTDIR) rather than followed.
struct Located {
    UniqueFd dir;
    std::string name;
    explicit operator bool() const { return static_cast<bool>(dir); }
};
Located locate(const std::string &path);

// openat/fstatat/unlinkat/mkdirat/renameat through locate(), never
// following a link in the last component. -1 with errno on failure.
int open_nofollow(const std::string &path, int flags, mode_t mode = 0777);
int lstat_nofollow(const std::string &path, struct stat *st);
int unlink_nofollow(const std::string &path, bool directory = false);
int rename_nofollow(const std::string &from, const std::string &to);
// Removes a directory and all it holds by descriptor (what "rm -rf" of an
// EA directory does, without following anything). 0, or -1 with errno; a
// missing directory is 0.
int remove_tree(const std::string &path);
// Whether every EA-directory component of the path (and the path itself
// when it is one) is a real directory, so a tool may be given it.
bool verified(const std::string &path);

bool exists_nofollow(const std::string &path);

// The effective user switched to root for a scope, and back.
class RootScope {
public:
    RootScope() = default;
    ~RootScope() { restore(); }
    RootScope(const RootScope &) = delete;
    RootScope &operator=(const RootScope &) = delete;
    // 0, or -1 when seteuid(0) failed.
    int enter();
    int restore();
    bool switched() const { return switched_; }

private:
    uid_t saved_ = 0;
    bool switched_ = false;
};

// A companion written by root: opened for writing at path, never through a
// link, never held by a FIFO, never a file with a second name elsewhere.
// Anything else at the name (a link, a FIFO, a hard link) is removed first
// and a fresh file made with mode, as "cp -f" replaces a destination it
// cannot open. Nothing is truncated: the caller does that once it knows
// what it writes. access is O_WRONLY or O_RDWR.
UniqueFd open_companion_out(const std::string &path, mode_t mode, int access = O_WRONLY);
// The regular file at from copied in-process to to (open_companion_out),
// with the source's permission bits: what "cp -f" did, without a child
// that follows links or waits on a FIFO; a sparse file stays sparse. 0, or
// -1 with errno, and then nothing of the copy is left at to.
int copy_companion(const std::string &from, const std::string &to);
// The same from an open regular file whose status is st.
int copy_companion_fd(int in, const struct stat &st, const std::string &to);
// Both at name in the folder dir holds (a companion folder held by
// descriptor).
UniqueFd open_companion_out_at(int dir, const std::string &name, mode_t mode, int access = O_WRONLY);
int copy_companion_fd_at(int in, const struct stat &st, int dir, const std::string &name);
// copy_companion and move_companion from name in the folder from holds to
// toName in the folder to holds.
int copy_companion_at(int from, const std::string &name, int to, const std::string &toName);
int move_companion_at(int from, const std::string &name, int to, const std::string &toName);
// The folder name in the folder at holds (atSt its status), taken only as a
// folder, through no link, and never a user's mount (asked nothing: a
// program of theirs may never answer). -1 with errno (EXDEV for a mount).
int open_folder(int at, const struct stat &atSt, const char *name);
// The same for a located path (-1 with errno when loc holds none).
int open_folder(const Located &loc);
// KESTEAMkdir of one folder, name in the folder parent holds, for root:
// made 0777 with the EA folders' ACL (and on HFS+ hidden); an existing
// folder is left as it is. path names it (the file-system type; byPath:
// reached through it, and so checked to lead through no link). 0, or -1
// with the error state set.
int ea_mkdir_at(int parent, const std::string &name, const std::string &path, bool byPath = false);
// The regular file at from moved to to: renamed over it, or across
// volumes copied and then removed while it is still the one copied (what
// "mv -f" did). 0, or -1 with errno.
int move_companion(const std::string &from, const std::string &to);

// The file-system type that KESTEAMkdir asks (KESTGetFSType unless a test
// has put its own probe in).
int mkdir_fs_type(const char *path);

// ---- the file-index queue and the media indexer ----------------------------

// The file-index calls in use (the registered ones unless a test put others
// in).
const IndexCalls &index_calls();

// The archive bit through the platform's file-control command.
int archive_bit_set(const char *path);

// The stream paths and the old resource's rename state.
std::string ea_path(int mode, const char *path, const char *stream);
// A name as "@eaDir" keeps its streams: over 242 bytes, shortened.
std::string shortened(const std::string &name);
std::string dir_path(int mode, const char *path);

// EARemoveEADir's loop over an @eaDir by descriptor.
int remove_ea_dir_if_empty(const std::string &pathInside);
// The "@eaDir" at name in the folder parent holds, which ea holds (closed
// here), removed when nothing but a ".cover" file is left in it (that goes
// too). 0 or -1.
int remove_ea_dir_held(int parent, const char *name, UniqueFd ea);

namespace test {
// Replaces the probe of mkdir_fs_type (nullptr: KESTGetFSType again).
void set_fs_type_probe(int (*probe)(const char *path));
// Replaces the file-index calls (nullptr: the registered ones again).
void set_index_calls(const IndexCalls *calls);
// The calls as they stand until the file-index module registers its own.
const IndexCalls &calls_without_index();
}  // namespace test

}  // namespace kest::sdk::ea

namespace kest::sdk::ea {
// Set only around KESTEARemoveWithoutResource: the stream removal keeps
// the resource stream.
extern bool g_keep_resource;
// KEST_FS_VFAT and KEST_FS_NTFS keep "._" files; HFS+ native attributes;
// the rest "@eaDir" streams.
inline bool is_fat_type(int t) { return t == KEST_FS_VFAT || t == KEST_FS_NTFS; }
inline bool is_stream_type(int t) { return t == KEST_FS_EXT3 || t == KEST_FS_EXT4 || t == KEST_FS_REISERFS; }
// What a companion's copy that failed with err answers: a full volume and
// a spent quota are told as such (a copy that must be whole says why).
inline int copy_failed_code(int err) {
    return err == ENOSPC ? KLIB_ERR_NO_SPACE : err == EDQUOT ? KLIB_ERR_QUOTA : KLIB_ERR_COPY_FAILED;
}

// KESTEASWrite at position 0 without its fsync, for a writer that makes
// the stream durable once for all its values.
int eas_write_unsynced(KEST_EAS *eas, const char *name, const void *data, std::uint32_t size, int flags);

// One entry's companions in the older forms, reached only by descriptor:
// dir holds the entry's folder and entry is its name there; ea holds that
// folder's "@eaDir" (-1 while it has none: made when an upgrade needs it,
// eaPath naming it, and kept in made); own, res and eas are the entry's
// folder and streams in "@eaDir"; ad its "._" file in dir (empty when that
// path is too long to name). path names the entry in the log, and, when
// byPath, is how the entry itself is reached (for a caller that gave
// nothing else).
struct Companions {
    int dir = -1, ea = -1;
    struct stat dirSt {}, eaSt {};
    std::string entry, own, res, eas, ad, path, eaPath;
    bool byPath = false;
    UniqueFd made;
};
// dirSt and eaSt: the status of the folders dir and ea hold.
Companions companions_of(int dir, const struct stat &dirSt, int ea, const struct stat &eaSt, const std::string &entry,
                         const std::string &path);
// KESTEAUpgrade of the resource stream and of the attribute stream, with
// the same answers. Only a regular file with one name is gathered into the
// stream or takes the old resource's mode and hidden bit.
int upgrade_resource_at(Companions &c);
int upgrade_attr_stream_at(Companions &c);
// The attribute files of an entry whose attribute stream upgrade would
// gather them (1; 0 when it would not: the stream is there, a "._" file
// is newer, or there are none), written as a stream at name in the folder
// into holds. Nothing of the source changes and nothing is synced: for a
// copy that must arrive whole (a share move's is synced before its source
// goes). gathered receives
// the names taken into the stream. -1 with the error state set.
int gather_attr_files_at(Companions &c, int into, const std::string &name, std::vector<std::string> &gathered);
// The media indexer and the file-index queue, as the options ask.
void notify(const KEST_EA_INDEX_OPTS *opts, const char *path, const char *other, int mediaMode, int findexMode);
}  // namespace kest::sdk::ea
