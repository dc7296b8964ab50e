// What the share operations share. Not installed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestshare.h"
#include "share_enc_base.h"

namespace kest::sdk::share {

// The stored form's byte offsets.
inline constexpr std::size_t kPackedOffsets = 4;   // six string offsets, from byte 4
inline constexpr std::size_t kPackedLength = 44;   // word 10: the value's length
inline constexpr std::size_t kPackedHeader = KEST_SHARE_PACKED_HEADER_SIZE;
inline constexpr std::size_t kHeader = KEST_SHARE_HEADER_SIZE;
static_assert(kPackedHeader == kHeader + 4);

// A key holds at most this many bytes of upper-cased name.
inline constexpr int kKeyMax = 491;
inline constexpr int kKeyBuf = kKeyMax + 1;

// Below this a database file is damaged: a new one holds a meta page and a
// root page.
inline constexpr off_t kMinDbFileSize = 8192;
inline constexpr mode_t kDbMode = 0644;

// Sections the build could not take as shares, kept verbatim for the dump
// under "#KEST@KEPT@<number>" (file order), so an odd line never loses a
// share from smb.conf.
inline constexpr char kKeptPrefix[] = "#KEST@KEPT@";

// The share lock (the smb lock), shared, non-blocking, 5 seconds.
inline constexpr unsigned kShareLockShared = KLIB_LOCK_SMB | 1u | 4u;
// Exclusive, for writers (0x46).
inline constexpr unsigned kShareLockExclusive = KLIB_LOCK_SMB | 2u | 4u;

// The header bytes of a block of `block` bytes, as the sizes count them.
inline std::int32_t logical_size(std::size_t block) {
    return static_cast<std::int32_t>(block - sizeof(KESTSHARE) + kHeader);
}
inline std::size_t block_size(std::int32_t logical) {
    return static_cast<std::size_t>(logical) - kHeader + sizeof(KESTSHARE);
}
inline char *string_area(KESTSHARE *s) { return reinterpret_cast<char *>(s) + sizeof(KESTSHARE); }
inline char **string_slot(KESTSHARE *s, int i) {
    char **slots[] = {&s->szName, &s->szComment, &s->szPath, &s->szInvalidUsers, &s->szWriteList, &s->szReadList};
    return slots[i];
}
inline const char *string_of(const KESTSHARE *s, int i) {
    const char *v[] = {s->szName, s->szComment, s->szPath, s->szInvalidUsers, s->szWriteList, s->szReadList};
    return v[i];
}

// A user list of a record (names parted by ',') as smb.conf holds it, a
// name with a blank or ';' quoted, and back. A name with a '"' or an outer
// blank cannot be written so that Samba reads it as stored: the first such
// entry goes to *entry and the reason is returned (NULL when there is none).
std::string list_to_conf(const char *list);
std::string list_from_conf(const char *value);
const char *list_unexpressible(const char *list, std::string_view *entry);

// Unpacks a value of exactly `len` bytes (as the database gave it): the
// length word must equal len >= 56, every offset lie inside, the last byte
// be a NUL; else 0x4000 and nothing read outside. 0 or -1.
int unpack_checked(const void *value, std::size_t len, KESTSHARE **ppShare);

// The upper-cased key of a share name, at most 491 bytes (else 0x0D00).
std::optional<std::string> share_key(const char *name);

// KESTShareDefaultAttrGet with the model's "support_usb_volume" already
// read, for a caller that asks for many names.
uint32_t default_attr(const char *name, bool usb_volume);

// Whether a database file may be read as the share database: a regular
// file of root's with one link that nobody else may write.
bool root_owned_file(const struct stat &st);

// Opens a database file through the owner-checked open.
KLIB_BDB *open_db(const char *path, bool create);

// A database built from smb.conf for this process alone (a caller that may
// not replace the shared file), already unlinked. 1 or -1.
int open_private(KEST_SHARE_DB **ppDb);

// smb.conf as the database was last built or dumped from: its file and
// size and its modification time to the nanosecond, stored under
// "#KEST@SYNC@STAMP" beside the seconds-only sync time. Set: true when
// stored. Current: 1 when the stamp names this file, 0 when not (or none is
// stored), -1 when it cannot be read.
bool conf_stamp_set(KLIB_BDB *db, const struct stat &conf);
int conf_stamp_current(KLIB_BDB *db, const struct stat &conf);
// The stamp as stored ("" for none), to judge a file by later, after a new
// one is set: false when it cannot be read. Matches: it names this file.
bool conf_stamp_saved(KLIB_BDB *db, std::string &saved);
bool conf_stamp_matches(const std::string &saved, const struct stat &conf);
// Removes the stamp (none stored is no error): the database then names no
// smb.conf as current.
bool conf_stamp_clear(KLIB_BDB *db);

// Runs fn on the shared database for a look-up under the share lock: on a
// handle this thread keeps open between look-ups while the file at the path
// is still the one it opened, unchanged since (device, inode, size, times,
// owner, mode, links), and smb.conf still the one it was built from (its
// stored stamp); otherwise on a handle from KESTShareDBOpen, kept when it
// may be. -1 with 0x0900 when no handle can be had, else fn's result with
// fn's error state.
int lookup_db_run(const std::function<int(KEST_SHARE_DB *)> &fn);

// A handle on the shared file is never written in place: the first change
// moves the handle onto a private copy ("w" in a directory of root's own,
// "<tmp prefix>.<pid>.XXXXXX", a RootTmpDir), which the dump publishes over
// the shared name once whole, and a close without a dump removes. A handle
// on any other file is written as it is. true when the handle may now be
// written.
bool writer_copy(KEST_SHARE_DB *db);
// Stores a validated, exact-sized share under its key (from share_key) in a
// handle that may be written; store_new refuses a name already stored in
// any case. 0 or -1.
int store(KEST_SHARE_DB *db, const std::string &key, const KESTSHARE *share);
int store_new(KEST_SHARE_DB *db, const std::string &key, const KESTSHARE *share);
// Whether the handle is on an unpublished private copy.
bool writer_copy_held(const KEST_SHARE_DB *db);
// Syncs the private copy and renames it over the shared file; the handle
// reads the shared file after it. 0, or -1 with the copy left private.
int writer_publish(KEST_SHARE_DB *db);
// Closes the handle's database, removing an unpublished copy.
void close_handle(KLIB_BDB *db);

// The share lock held for a scope, shared unless asked otherwise.
class ShareLock {
public:
    explicit ShareLock(unsigned mode = kShareLockShared);
    ~ShareLock();
    ShareLock(const ShareLock &) = delete;
    ShareLock &operator=(const ShareLock &) = delete;
    bool held() const { return held_; }
    // Drops it; false (0x0500) when that fails.
    bool release();

private:
    bool held_ = false;
};

// The support flags of the name classes, read once per process.
bool support_flag(const char *key);

// A support key of /etc.defaults/kestinfo.conf is "yes" (any case, 8-byte
// buffer).
bool support_key_yes(const char *key);

// --- moves ---

// The clock that dates a parked folder; tests replace it.
extern std::time_t (*move_clock)(std::time_t *);

// Whether a path may be handed to rm, rename or a copy: "/volume...",
// strictly below the root of a mounted volume, every existing component
// between them a directory (no link), no empty, "." or ".." component. A
// missing last part is fine (it is made or found absent). Else logged with
// 0x0D00.
bool move_path_safe(const char *path);

// The database service's folder ("mysql" in a path holding "@database"),
// whose parent may be something a move replaces by a folder; a destination
// is checked as that parent then, else as itself.
bool move_database_folder(const char *dst);
bool move_dest_safe(const char *dst);

// One path inside the other (or the same when sameCounts): a move between
// them would remove what it just put in place.
bool move_paths_nested(const char *a, const char *b, bool sameCounts);

// "<volume>/@tmp" and "<volume>/@tmp/<name>" of a destination, or nullopt
// (logged by ShareMoveVolumeOf / ShareMoveBaseName).
struct TmpCopy {
    std::string area;
    std::string copy;
};
std::optional<TmpCopy> move_tmp_copy(const char *dst);

// The destination's volume must be mounted and writable: 0, or -1 with
// 0x8300 (no volume) or 0x8400 (read-only), logged.
int move_dest_volume_check(const char *dst);

// A directory that is the root of a mount of its own.
bool mount_root(const char *dir);

// What is at path, reached through no link, removed by descriptor (a link
// goes itself): true when it is gone.
bool remove_tree(const char *path);

// A folder made, renamed or parked is durable under its new name once the
// directories holding each of its names are synced: done before smb.conf
// names the result, or before a source goes. A failure is logged.
void folder_names_sync(std::initializer_list<const char *> paths);

// A copied tree, every file and folder of it, made durable (its volume's
// syncfs) before smb.conf names it or its source goes: false, logged,
// when that fails.
bool copy_synced(const char *copy);

// NFS export rules.

// The export-entry library loaded for one scope: one user at a time in
// the process (its entry iteration is global), unloaded when it goes.
class ExportLib {
public:
    ExportLib();
    ~ExportLib();
    ExportLib(const ExportLib &) = delete;
    ExportLib &operator=(const ExportLib &) = delete;
    bool loaded() const { return loaded_; }
    KEST_NFS_SETEXPORTENT_FN set = nullptr;
    KEST_NFS_GETEXPORTENT_FN get = nullptr;
    KEST_NFS_ENDEXPORTENT_FN end = nullptr;

private:
    bool loaded_ = false;
};

// The process-wide handle of the library.
void *&export_lib_handle();

// Writes one entry in the exports(5) form; a new path line first when
// new_path_line. false (nothing written) for a null stream or entry text.
bool export_entry_write(FILE *fp, const KEST_NFS_EXPORTENT *e, bool new_path_line);

// A client text that may go into the exports file as it is: a host name
// (letters, digits, '-', '_', '.', with '*' and '?' wildcards), an IPv4 or
// IPv6 address with an optional /prefix, or @netgroup.
bool export_host_is_valid(const char *host);

// USB and SD copy.

// The keys of one copy type (1 USB, 2 SD); null for another type.
struct UsbCopyKeys {
    const char *folder;  // destination share, /etc/kestinfo.conf
    const char *dev;     // device of the copy in progress, /tmp/usbdiskapplying
    const char *path;    // that device's data
};
const UsbCopyKeys *usb_copy_keys(int type);

// The share-rights map: copies of external shares' sections.
inline constexpr char kShareMapFile[] = KEST_SHARE_MAP_FILE;

// A guid names a map section: letters, digits, '-' and '_', 1 to 64 of them,
// and the '|' that joins a disk's guid to its partition in the keys the
// volume code looks up ("<guid>|<partition>").
inline constexpr std::size_t kMapGuidMax = 64;
inline bool map_guid_valid(std::string_view guid) {
    if (guid.empty() || guid.size() > kMapGuidMax) return false;
    for (char c : guid) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '|';
        if (!ok) return false;
    }
    return true;
}

}  // namespace kest::sdk::share
