// Helpers shared by the system-information operations.
#pragma once

namespace kest::core {

// 1 when "/bin/get_key_value /etc.defaults/kestinfo.conf <key>" answers a
// first line starting with "yes", else 0 (also when it cannot be run).
int conf_tool_says_yes(const char *key);

// Takes the kestinfo lock for a write of /etc/kestinfo.conf (exclusive, 5
// seconds) and, holding it, removes what rewrites of the file killed
// before their rename left beside it: every writer of the file holds this
// lock, so no live rewrite's temporary is there. 0, or -1 (logged).
int info_write_lock();

}  // namespace kest::core
