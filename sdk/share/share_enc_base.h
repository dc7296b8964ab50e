// What an encryption left part way needs at share's level (its settling
// unmounts and finds the lower folder), and the encryption operations above
// build on. Not installed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestdiag.hpp"
#include "kestrun.hpp"
#include "kestshare.h"

namespace kest::sdk::share::enc {

inline constexpr char kKeyctl[] = "/usr/kest/sbin/keyctl";
inline constexpr char kUmount[] = "/bin/umount";

// A request's field as a string, nothing when it is not terminated inside
// its width.
std::optional<std::string> field(const char *f, std::size_t width);
// Copies into a field; false when it does not fit (the field is left empty).
bool set_field(char *f, std::size_t width, std::string_view v);

// The checks every action makes of the request's name: present (0x0D00) and
// a share name that builds safe paths (0x1200).
std::optional<std::string> request_name(const KEST_SHARE_ENC_INFO &info);

// Runs an argument vector, its standard streams on /dev/null and other
// descriptors closed.
kest::Result run_plain(const std::vector<std::string> &argv);

// Takes the mount of an unlocked encrypted share off (its key out of root's
// keyring, the mount point removed) and marks the record locked: 1, or 0
// when it is no decrypted share, or -1 when the unmount failed; each logged
// as the lock logs it.
int unmount(KESTSHARE &share, const std::string &name);

// The lock of a request that carries its share, the record kept in memory.
// 0 or -1.
int lock_given(KEST_SHARE_ENC_INFO &info);

// The lower-path action: the error state cleared, the request's name
// checked, then the lower path (KESTShareEncryptionPathGet). 0 or -1.
int lower_path_action(KEST_SHARE_ENC_INFO &info);

}  // namespace kest::sdk::share::enc
