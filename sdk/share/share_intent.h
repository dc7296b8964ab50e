// What a share creation, rename, move or deletion is about to change,
// recorded before its first side effect and dropped once it is done. A
// process killed in between leaves the record; the next share operation
// settles it: smb.conf, renamed last, decides whether the change took
// place, and the folder and /etc/exports are brought to the same side, the
// database rebuilt from smb.conf. A deletion names beforehand the exact
// place in @tmp each folder goes to; once smb.conf no longer names the
// shares, their removal is recorded apart and the record dropped.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "kestfd.hpp"

namespace kest::sdk::share {

inline constexpr char kIntentFile[] = "/usr/kest/etc/.share.intent";
// The exports file as it was, for the rules a deletion put back.
inline constexpr char kIntentExports[] = "/usr/kest/etc/.share.intent.exports";
// The removals deletions handed over: a file each, one parked folder a
// line, held locked (flock) by the rm that removes the folders and then the
// file itself.
inline constexpr char kIntentRemovals[] = "/usr/kest/etc/.share.intent.rm";

// What a change did to one share; each value is the letter the record
// stores for it.
enum class IntentOp : char {
    Set = 's',      // created or changed
    Delete = 'd',
    Encrypt = 'e',
    Decrypt = 'p',
    EncMove = 'm',  // an encrypted share given another path, or another name where it stands
};

struct IntentShare {
    IntentOp op = IntentOp::Set;
    std::string oldName, newName, oldPath, newPath;  // a deletion's newPath: where an
                                                     // encrypted share's lower directory
                                                     // is parked once smb.conf no longer
                                                     // names it (its key files go then too)
    bool folderMade = false;  // a creation found no folder there; an
                              // encryption found no lower directory
    bool clean = false;       // a deletion parks the folder in @tmp
    std::string backup;       // where an encryption parks the plain folder, a
                              // deletion the share's folder
};

// Records the change (synced); false when it cannot be recorded, and then
// nothing may be changed; also while a record not settled stands (each
// change settles under the exclusive hold it records in).
bool intent_begin(const std::vector<IntentShare> &shares);
void intent_end();
// Under the exclusive share lock, before the change's record goes: records
// that the parked folders are to be removed, locked through `held` for the
// rm that removes them. Its path; "" when it cannot be recorded.
std::string intent_removal_begin(const std::vector<std::string> &parked, kest::UniqueFd &held);
// A recorded change that failed without a kill: every key it changed (and
// an encryption's key files) as before, as a settle that rolls back puts them.
void intent_keys_back();
// The key files of the name, and what a killed key write left beside them.
void intent_key_files_remove(const std::string &name);
// Under the exclusive share lock: settles what a killed operation left, and
// finishes the removals whose rm no longer runs.
void intent_settle();
// For the look-ups: settles a record left by a killed process (after a
// reboot, say) before anything is read, when it may.
void intent_settle_left();

}  // namespace kest::sdk::share
