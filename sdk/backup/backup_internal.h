// Helpers shared by the backup operations. Not installed.
#pragma once

#include <string>

#include "kestbackup.h"
#include "kestcore.h"
#include "kestdiag.hpp"

namespace kest::sdk::backup {

inline constexpr const char kS2SRemove[] = "/usr/kest/bin/s2s_rmWatchedShare";
inline constexpr const char kS2SAdd[] = "/usr/kest/bin/s2s_addWatchedShare";
inline constexpr const char kS2SSync[] = "/usr/kest/bin/s2s_syncShareRealtimeTask";

// "support_s2s" of the model.
inline bool s2s_supported() { return KLIBCConfSupportCheck("support_s2s") == 1; }

// "1" for an encrypted share, else "0".
inline const char *enc_flag(const KESTSHARE &s) { return (s.attr & KEST_SHARE_ATTR_ENCRYPTED) ? "1" : "0"; }

// The share's data path, empty when it is not known.
std::string data_path(const KESTSHARE &s);

}  // namespace kest::sdk::backup
