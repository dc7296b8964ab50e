// What a share creation, rename, move or deletion is about to change,
// recorded before its first side effect and dropped once it is done. A
// process killed in between leaves the record; the next share operation
// settles it: smb.conf, renamed last, decides whether the change took
// place, and the folder and /etc/exports are brought to the same side, the
// database rebuilt from smb.conf.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace kest::sdk::share {

inline constexpr char kIntentFile[] = "/usr/kest/etc/.share.intent";
// The exports file as it was, for the rules a deletion put back.
inline constexpr char kIntentExports[] = "/usr/kest/etc/.share.intent.exports";

struct IntentShare {
    char op = 's';  // 's' created or changed, 'd' deleted, 'e' encrypted, 'p' decrypted,
                    // 'm' an encrypted share given another path, or
                    // another name where it stands
    std::string oldName, newName, oldPath, newPath;
    bool folderMade = false;  // a creation found no folder there; an
                              // encryption found no lower directory
    bool clean = false;       // a deletion parks the folder in @tmp
    std::string backup;       // where an encryption parks the plain folder
};

// Records the change (synced); false when it cannot be recorded, and then
// nothing may be changed.
bool intent_begin(const std::vector<IntentShare> &shares);
void intent_end();
// A recorded change that failed without a kill: every key it changed (and
// an encryption's key files) as before, as a settle that rolls back puts them.
void intent_keys_back();
// The key files of the name, and what a killed key write left beside them.
void intent_key_files_remove(const std::string &name);
// Under the exclusive share lock: settles what a killed operation left.
void intent_settle();
// For the look-ups: settles a record left by a killed process (after a
// reboot, say) before anything is read, when it may.
void intent_settle_left();

}  // namespace kest::sdk::share
