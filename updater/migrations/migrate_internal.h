// Helpers shared by the migrations. Not installed.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

namespace kest::updt {

// The line format of the system's key="value" files.
inline constexpr const char *kQuotedFormat = "%s=\"%s\"\n";

// KLIBCFileSetKeyValue (key="value") and KLIBCFileRemoveKey of
// /etc/kestinfo.conf under the kestinfo lock, which every writer of the file
// holds: their results, or -1 when the lock or the unlock failed. The
// migrations' own log lines stay the only ones of a failed write.
int info_key_set(const char *key, const char *value);
int info_key_remove(const char *key);

}  // namespace kest::updt

namespace kest::updt {

// A buffer that may hold a clear-text password: wiped when it goes.
struct Wiped {
    std::vector<char> bytes;
    explicit Wiped(std::size_t n) : bytes(n, '\0') {}
    Wiped(const Wiped &) = delete;
    Wiped &operator=(const Wiped &) = delete;
    ~Wiped() { explicit_bzero(bytes.data(), bytes.size()); }
    char *data() { return bytes.data(); }
    int size() const { return static_cast<int>(bytes.size()); }
};

// A stored password moved from the older encoded form (Base64 of every
// scrambled byte) to the current one. The clear text never leaves the
// function's own buffers, which are wiped.
enum class Reencipher { kOk, kDecodeFailed, kEncryptFailed };
Reencipher password_reencipher(const char *stored, std::string &current);

}  // namespace kest::updt
