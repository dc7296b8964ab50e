#include "backup_internal.h"

namespace kest::sdk::backup {

// An encrypted share keeps its data in the lower directory that the share
// encryption reports; until that module answers here, the path is unknown
// and the tools are told the whole story again.
std::string data_path(const KESTSHARE &s) {
    if (!(s.attr & KEST_SHARE_ATTR_ENCRYPTED)) return s.szPath ? s.szPath : "";
    KEST_LOG_BARE(LOG_ERR, "get encpath [%s] failed.", s.szName ? s.szName : "");
    return {};
}

}  // namespace kest::sdk::backup
