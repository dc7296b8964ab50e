// What the kinds of change KESTShareSet carries out share: the facts of the
// call, the steps that name the share, the move of its plain folder and
// the putting back of a change that failed. Not installed.
//
// Where each kind lives: share_set_create.cpp (a new share),
// share_set_plain.cpp (a rename, a move on the same volume, a copy to
// another), share_set_encrypt.cpp, share_set_decrypt.cpp and
// share_set_enc_move.cpp (an encrypted share given another path, or
// another name where it stands); share_set.cpp checks, records and
// dispatches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestshare.h"
#include "share_change_peers.h"

namespace kest::sdk::share::set {

struct ShareFree {
    void operator()(KESTSHARE *s) const { KESTShareFree(s); }
};
using SharePtr = std::unique_ptr<KESTSHARE, ShareFree>;

inline constexpr uint32_t kLockBits = KEST_SHARE_ATTR_LOCKED | KEST_SHARE_ATTR_ENCRYPTED;
inline constexpr int kVolBufSize = 64;

inline bool encrypted(uint32_t attr) { return attr & KEST_SHARE_ATTR_ENCRYPTED; }
inline bool open_encrypted(uint32_t attr) { return (attr & kLockBits) == KEST_SHARE_ATTR_ENCRYPTED; }
inline bool locked(uint32_t attr) { return (attr & kLockBits) == kLockBits; }

// One encryption action on the share; the request back through out.
int enc(int action, const char *name, KESTSHARE *share, int keyMode, EncRequest *out = nullptr);
// The lower directory of an encrypted share, or empty (logged).
std::string lower_path(const char *name, KESTSHARE *share);
// A share folder lies strictly below a mounted volume, reached through no
// link, whatever is there already; false logged, 0x9A00 set.
bool folder_path_safe(const char *path);
// A folder just made (its descriptor) gets the kernel's permissions, or
// everyone's.
void folder_open_up(int folder);
// A lower directory holds ciphertext only: root's alone.
void lower_dir_private(const std::string &lower);
void lower_dir_private(int lower);

// What one KESTShareSet call knows and has done so far, read and marked by
// whichever kind of change it carries out.
struct Change {
    const char *oldName = nullptr;
    KESTSHARE *share = nullptr;  // the new record
    KEST_COPY_OPTIONS *progress = nullptr;
    SharePtr old;    // as read before the lock
    SharePtr dbOld;  // the database copy of the old share
    bool mounts = false;      // a volume is mounted in the old plain folder
    bool recorded = false;    // the change is recorded for a settle
    bool forbidden = false;   // the old share was stored forbidden
    bool stored = false;      // the new record is in the database
    bool leftLocked = false;  // a failed change unmounted it for good

    // enc_remount with the key file the stored share had: 1 left locked.
    int enc_mount(const KESTSHARE *mounted, const char *name) const;
};

// Where a share's data goes.
enum class Move { None, SameVolume, Copy };
// How a copy to another volume is made: into the target's @tmp, put in
// place later; or straight to the target (an encryption, into its mount).
enum class CopyRoute { ViaTmp, Direct };

// The plain folder taken to the new path: renamed on its volume, or
// copied to another by way of its @tmp (an encryption copies it straight
// from where it parked it, into the mount).
struct FolderMove {
    Move how = Move::None;
    CopyRoute route = CopyRoute::ViaTmp;
    std::string source;
    bool decrypting = false;  // always copied, the copy in place after the dump

    // Before the new record is stored: nothing when the folder stays where
    // it is; else the rename decided, or the copy made. 0 or -1 (logged).
    int start(Change &c, KEST_SHARE_DB *db, std::string from);
    // Once the share's names follow, rc what the steps since left: the
    // rename, or the copy in place where it need not wait for the dump
    // (removed when anything failed). The outcome.
    int finish(const Change &c, int rc) const;
    // A recorded move to another volume puts its copy in place and removes
    // its source only once smb.conf names the new path, so that a kill
    // never leaves the data nowhere.
    bool copy_after_dump(const Change &c) const;
    // The copy put in place; false logged.
    bool place(const Change &c) const;
    // A copy that never went in place removed and the NFS rule back: the
    // error the failure left, to set again once the rest is put back.
    int discard(const Change &c) const;
};

// One kind of change of a stored share. Its steps run in this order, each
// only while the ones before succeeded: prepare, the new record stored,
// what names the share follows it (names_follow), after_store, smb.conf
// written, after_dump; a failure anywhere, undo, the old record back.
class Kind {
public:
    virtual ~Kind() = default;
    // After the checks, before the new record is stored.
    virtual int prepare(Change &c, KEST_SHARE_DB *db) = 0;
    // Where the data goes: its NFS rule follows a move, and a copy left in
    // @tmp is removed when the new record cannot be stored.
    virtual Move move() const = 0;
    virtual int after_store(Change &c) = 0;
    // Once smb.conf names the new record.
    virtual int after_dump(Change &) { return 0; }
    // A failed change of a share stored forbidden, before its old record
    // is stored back.
    virtual void undo(Change &) {}
};

// The kind of change of a stored share, picked by share_set.cpp.
std::unique_ptr<Kind> plain_change();
std::unique_ptr<Kind> encryption();
std::unique_ptr<Kind> decryption();
std::unique_ptr<Kind> encrypted_move();
std::unique_ptr<Kind> encrypted_in_place();

// A new share: its folder, its encryption, its record. 0 or -1.
int create_share(Change &c, KEST_SHARE_DB *db);

// Once the new record is stored: the NFS rule (moved), the USB and SD copy
// destinations, the FTP root, the default share and the service links name
// the share as it is now. 0, or -1 when a copy destination or the FTP root
// cannot be read or set.
int names_follow(const Change &c, bool moved);

// A change that failed part way once its share was stored forbidden: the
// share as it was, reachable again, kind's undo first.
void restore_original(Change &c, Kind *kind, KEST_SHARE_DB *db);

}  // namespace kest::sdk::share::set
