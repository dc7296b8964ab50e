// Helpers shared by the system-information operations.
#pragma once

namespace kest::core {

// 1 when "/bin/get_key_value /etc.defaults/kestinfo.conf <key>" answers a
// first line starting with "yes", else 0 (also when it cannot be run).
int conf_tool_says_yes(const char *key);

}  // namespace kest::core
