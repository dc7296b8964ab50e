// What the record of a share change, its settles, its key snapshots and its
// removals share, inside the share module. Not installed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kestshare.h"
#include "share_intent.h"

namespace kest::sdk::share::intent {

// What smb.conf and the folders say now.
bool is_dir(const std::string &p);
bool exists(const std::string &p);
// The path smb.conf gives the share, "" when it has no such section.
std::string conf_path(const std::string &name);
std::string conf_value(const std::string &name, const char *key);
// The name while smb.conf holds such a share, else "".
std::string conf_name(const char *name);
bool same_volume(const std::string &a, const std::string &b);
// A folder and its companions renamed back or on, where both paths may be
// handed to a rename and nothing is at the target.
void folder_rename(const std::string &from, const std::string &to);
void dir_remove(const std::string &path);
bool nfs();
// A parked folder's place: directly in its volume's @tmp.
bool parked_place(const std::string &path);
std::vector<std::string> dir_names(const char *dir);

// The keys of kestinfo.conf a share change may name the share in, as they
// were before it, and the key files of the names it changes (their bytes).
using Keys = std::map<std::string, std::string>;
using KeyFiles = std::map<std::string, std::string>;
inline constexpr const char *kNamingKeys[] = {"ftpanonymousroot", "defshare", "usbcopyfolder", "sdcopyfolder"};
std::string info_key(const char *key);
void info_key_set(const char *key, const std::string &value);
// A change that did not take place named nobody new: every key that named
// the share before names it again.
void keys_back(const Keys &before, const std::string &name);
// The key files of a share: "<name>" and its backups "<name>@<rest>".
std::vector<std::string> key_files(const char *dir, const std::string &name);
// A key file's bytes; false, logged, when it is not a regular file that
// reads to its end (a rollback would put back what was never read).
bool key_bytes(const std::string &path, std::string &out);
// The key files of the name as they were, and what a killed key write left
// beside them ("<key file>.XXXXXX" where no share of that name stands).
void keys_restore(const std::string &name, const KeyFiles &before);

// The share as the encryption calls of a settle take it: encrypted and
// open, at its path.
class EncShare {
public:
    EncShare(const std::string &name, const std::string &path);
    EncShare(const EncShare &) = delete;
    EncShare &operator=(const EncShare &) = delete;
    // The mount outlives a killed process: false when it stays on.
    bool unmounted();
    // Its lower directory, "" when it has none.
    std::string lower();
    std::string lower_path();
    bool served_open();
    // Mounted again when smb.conf serves it open, as far as its key file
    // gives its key.
    void mount_if_open();

private:
    std::string name_, path_;
    KESTSHARE share_{};
    KEST_SHARE_ENC_INFO info_{};
};

// The record as read back.
struct Record {
    long since = 0;
    std::vector<IntentShare> shares;
    Keys keys;
    KeyFiles keyFiles;
};
bool record_read(Record &r);
// Whether this process's change holds the record now.
bool recording();

// Each kind of change brought to the side smb.conf says it reached.
void settle_set(const IntentShare &s, const Record &r);
void settle_delete(const IntentShare &s, const Record &r);
void settle_encrypt(const IntentShare &s, const Record &r);
void settle_decrypt(const IntentShare &s, const Record &r);
void settle_enc_move(const IntentShare &s, const Record &r);
// A move to another volume's copy, by its source and target, on the side given.
void settle_move(const std::string &from, const std::string &to, bool done);

// The removals deletions handed over.
bool removals_left();
void removals_finish();

}  // namespace kest::sdk::share::intent
