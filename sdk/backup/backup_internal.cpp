#include "backup_internal.h"

#include <cstdio>
#include <memory>

#include "backup_archive_bit.h"
#include "platform/file_attr.h"
#include "share_enc_base.h"

namespace kest::sdk::backup {

// An encrypted share keeps its data in the lower directory that the share
// encryption reports; when it cannot, the path is unknown and the tools are
// told the whole story again.
std::string data_path(const KESTSHARE &s) {
    if (!(s.attr & KEST_SHARE_ATTR_ENCRYPTED)) return s.szPath ? s.szPath : "";
    auto request = std::make_unique<KEST_SHARE_ENC_INFO>();
    KESTSHARE copy = s;
    request->pShare = &copy;
    const int n = std::snprintf(request->szName, sizeof request->szName, "%s", s.szName ? s.szName : "");
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof request->szName ||
        kest::sdk::share::enc::lower_path_action(*request) != 0) {
        KEST_LOG_BARE(LOG_ERR, "get encpath [%s] failed.", s.szName ? s.szName : "");
        return {};
    }
    return request->szLowerPath;
}

int clean_archive_bit(int fd) noexcept {
    if (fd < 0) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    (void)kest::platform::file_archive_clear(fd);
    return 0;
}

}  // namespace kest::sdk::backup
