// What share creation, update and deletion share: the operations of the
// neighbouring modules they reach, the share folder's making and the
// undoing of a half-done change. Not installed.
#pragma once

#include <cstdint>
#include <string>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kestshare.h"

namespace kest::sdk::share {

// The facts of the volume that holds a path.
struct VolFacts {
    int valid = 0;     // mounted and measured
    int writable = 0;
    int type = 0;      // 1 internal, 2 /volumeX, 4 USB, 8 eSATA
};

// One encryption request: the share's name, key mode and length, the
// record, and the lower path (filled by the path action).
struct EncRequest {
    std::string name;
    int keyMode = 0;
    int keyLength = 0;
    KESTSHARE *share = nullptr;
    std::string lowerPath;
};

// The encryption actions used here.
inline constexpr int kEncLock = 1;
inline constexpr int kEncUnlock = 2;
inline constexpr int kEncKeyWrite = 3;
inline constexpr int kEncPath = 6;
inline constexpr int kEncKeyMove = 7;
inline constexpr int kEncRemove = 8;
inline constexpr int kEncKeyModeRead = 4;

// Only the key file of a share that unlocks automatically holds its
// passphrase; any other holds the check value, which gives no key.
inline bool enc_key_file_opens(uint32_t attr) { return attr & KEST_SHARE_ATTR_AUTODECRYPT; }
// An encrypted share whose mount a change took off, mounted again at its
// path from its key file (the unlock in key mode 4) where that gives its
// key (enc_key_file_opens of its attributes); any other stays locked, its
// data whole in its lower directory, until it is unlocked with its
// passphrase. 0 mounted, 1 left locked, -1 the mount failed (logged).
int enc_remount(const char *name, const KESTSHARE &share);

// The unlock that the settling's remount needs is the share operations',
// one floor up: shareops defines it (through its table of peers, so tests'
// recorders see it). share's own definition is weak and is what a program
// linked with the look-ups alone meets: it logs that the share stays
// locked and fails with 0xD100 (not supported). 0 mounted, -1 not.
int enc_remount_unlock(EncRequest &req);

// What the files of other modules keep of a deleted share once smb.conf no
// longer names it (the rights-map section, the time-machine entry, the
// watched share, the service link): a deletion does it after its dump, the
// settling of one killed after the dump does it the same way. Those modules
// are above share: shareops defines it, share's weak definition (a program
// linked with the look-ups alone) logs what it leaves.
void deleted_share_forget(const KESTSHARE &share, bool mapExists);

// The NFS calls of the settling of a change left part way, which runs in
// the look-ups: defined here in share, so the settling links nothing above
// it; tests put recorders in.
struct SettlePeers {
    int (*nfs_change_path)(const char *exports, const char *oldPath, const char *newPath);
    int (*nfs_entry_remove)(const char *exports, const char *path);
};
extern SettlePeers settle_peers;

// The appliance's exports file and the service tools.
inline constexpr char kExportsFile[] = "/etc/exports";
inline constexpr char kSsEvent[] = "/usr/kest/bin/ssevent";

// Makes the folder of a new share (or its lower directory) where nothing
// or no directory is: the path must lie strictly below a mounted volume,
// reached through no symbolic link, and a link at the path itself is
// refused, never followed or removed (0x9A00). What is there is removed,
// the folder made with `mode` from its parent's descriptor and taken only as
// the caller's own; made, when given, receives its descriptor. "Failed to
// mkdir" and 0x0B00 when that fails. The caller has logged nothing; 0 or -1.
int share_folder_make(const char *path, mode_t mode, kest::UniqueFd *made = nullptr);

// Whether a path lies strictly below the root of a mounted volume, with
// no symbolic link among its components (the last one included).
bool below_mounted_volume(const char *path);

// Makes the next open of the database rebuild it from smb.conf, so that a
// change stored but not dumped is dropped as a whole.
void db_cache_invalidate(KEST_SHARE_DB *db);

}  // namespace kest::sdk::share
