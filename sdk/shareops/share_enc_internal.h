// What the share encryption operations share. Not installed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun.hpp"
#include "kestshareops.h"
#include "share_enc_base.h"
#include "share_internal.h"

namespace kest::sdk::share::enc {

// The MD5-crypt salt of every appliance: key files made anywhere are
// wrapped with passphrases derived from it, so it never changes.
inline constexpr char kSalt[] = "Qd7rWkPa";
// The wrapping passphrase of export files: the salt with its scheme, so a
// key exported on one appliance imports on another.
inline constexpr char kExportPassphrase[] = "$1$Qd7rWkPa";

inline constexpr char kKeyDir[] = KEST_SHARE_ENC_KEY_DIR;
// The export, in the key folder (root's alone) rather than at a name in
// /tmp that anyone may have made first. '@' is in no share name and starts
// no backup's name.
inline constexpr char kExportPrefix[] = KEST_SHARE_ENC_KEY_DIR "/@export.";

inline constexpr char kMount[] = "/usr/kest/sbin/mount.ecryptfs";
inline constexpr char kWrap[] = "/usr/kest/sbin/ecryptfs-wrap-passphrase";
inline constexpr char kUnwrap[] = "/usr/kest/sbin/ecryptfs-unwrap-passphrase";
inline constexpr char kRewrap[] = "/usr/kest/sbin/ecryptfs-rewrap-passphrase";
inline constexpr char kRm[] = "/bin/rm";
inline constexpr char kCp[] = "/bin/cp";

inline constexpr off_t kPassphraseKeySize = KEST_SHARE_ENC_KEY_FILE_PASSPHRASE_SIZE;
inline constexpr off_t kCheckKeySize = KEST_SHARE_ENC_KEY_FILE_CHECK_SIZE;

// A string whose bytes are wiped when it goes; it grows without leaving
// copies behind.
class Secret {
public:
    Secret() { s_.reserve(256); }
    explicit Secret(std::string_view v) : Secret() { append(v); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { wipe(); }
    Secret &append(std::string_view v);
    void assign(std::string_view v) {
        wipe();
        append(v);
    }
    void wipe();
    const std::string &str() const { return s_; }
    const char *c_str() const { return s_.c_str(); }
    bool empty() const { return s_.empty(); }

private:
    std::string s_;
};

// Wipes a buffer the compiler may not drop.
void wipe(void *p, std::size_t n);

// The 34-character MD5-crypt string of text under the salt; false when
// crypt fails.
bool salted_crypt(std::string_view text, Secret &out);

// A secret field, false when it is not terminated inside its width.
bool secret_field(const char *f, std::size_t width, Secret &out);

// The key file of the request, its own or the share's in the key directory.
std::string key_path(const KEST_SHARE_ENC_INFO &info, const std::string &name);

// The first backup "<name>@<rest>" of the share in the key directory (the
// name compared in any case), or nothing.
std::optional<std::string> backup_find(const std::string &name);
// The size of a regular file (not followed when a link), or -1.
off_t regular_size(const std::string &path);

// Runs an argument vector with `input` on its standard input (through a
// pipe; never an argument), standard error dropped, other descriptors
// closed; output captured when asked, else dropped.
kest::Result run_fed(const std::vector<std::string> &argv, std::string_view input, bool capture);

// /bin/cp -f from to; true when it exited 0.
bool copy_file(const std::string &from, const std::string &to);

// The share of the request, or read here (then owned by the holder and put
// into the request while it lives).
class ShareHold {
public:
    explicit ShareHold(KEST_SHARE_ENC_INFO &info) : info_(info) {}
    ShareHold(const ShareHold &) = delete;
    ShareHold &operator=(const ShareHold &) = delete;
    ~ShareHold();
    // The request's share, or the one read by name; nullptr after logging
    // `what` (the failed call's name as the line spells it).
    KESTSHARE *get(const std::string &name, const char *what);
    bool read_here() const { return owned_ != nullptr; }

private:
    KEST_SHARE_ENC_INFO &info_;
    KESTSHARE *owned_ = nullptr;
};

// Stores a share read by the action itself again. false after logging.
bool store(const KESTSHARE &share);

// The actions without public entries of their own.
int unlock(KEST_SHARE_ENC_INFO &info);
int export_send(KEST_SHARE_ENC_INFO &info);
int key_move(KEST_SHARE_ENC_INFO &info);
int encryption_remove(KEST_SHARE_ENC_INFO &info);
// Lock or unlock with the plug-ins around it.
int with_plugins(int action, KEST_SHARE_ENC_INFO &info);

}  // namespace kest::sdk::share::enc
