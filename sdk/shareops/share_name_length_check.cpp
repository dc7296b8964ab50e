/*
 * An nftw callback that stops the walk at the first directory or regular file whose own name is
 * longer than an encrypted file system allows, and logs an event for it.
 */
#include <ftw.h>
#include <sys/stat.h>

#include <cstring>

#include "kestshareops.h"
#include "share_change_peers.h"
#include "share_internal.h"

namespace {
// An encrypted file system keeps names of at most this many bytes.
constexpr std::size_t kMaxEncName = 142;
constexpr unsigned kEventDirTooLong = 0x11800D14;
constexpr unsigned kEventFileTooLong = 0x11800D15;
}  // namespace

extern "C" int ShareNameLengthCheck(const char *szPath, const struct stat *pStat, int, struct FTW *pFtw) noexcept {
    using namespace kest::sdk::share;
    if (!szPath || !pStat || !pFtw) return 0;
    const bool dir = S_ISDIR(pStat->st_mode);
    if (!dir && !S_ISREG(pStat->st_mode)) return 0;
    // pFtw->base is where the last component starts, so only that name is measured: 142 bytes pass
    // and 143 fail.
    if (std::strlen(szPath + pFtw->base) <= kMaxEncName) return 0;
    change_peers.log_set1(1, 3, dir ? kEventDirTooLong : kEventFileTooLong, szPath, "", "", "");
    KEST_SET_ERROR(KLIB_ERR_EA_PATH);
    // A nonzero return makes nftw stop and return this value.
    return 1;
}
