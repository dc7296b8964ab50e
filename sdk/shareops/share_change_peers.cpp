// The operations share changes keep in step: the table share's change
// code calls through, defined here.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestea.h"
#include "kestguard.hpp"
#include "kestindex.h"
#include "kestlog1.h"
#include "kestservice.h"
#include "kestshareops.h"
#include "kesttree.hpp"
#include "kestvolume.h"
#include "share_change_peers.h"
#include "share_move_internal.h"

namespace kest::sdk::share {
namespace {

int vol_info_get(const char *path, VolFacts *out) {
    KESTVOLINFOLIST vol{};
    if (KESTMountVolInfoGet(path, &vol) != 0) return -1;
    *out = {vol.fsInfoValid, vol.writable, vol.type};
    return 0;
}

int enc_action(int action, EncRequest &req) {
    KEST_SHARE_ENC_INFO info{};
    std::snprintf(info.szName, sizeof info.szName, "%s", req.name.c_str());
    std::snprintf(info.szLowerPath, sizeof info.szLowerPath, "%s", req.lowerPath.c_str());
    info.keyMode = req.keyMode;
    info.keyLen = static_cast<int16_t>(req.keyLength);
    info.pShare = req.share;
    const int rc = KESTShareEncryptionAction(action, &info);
    req.lowerPath = info.szLowerPath;
    // The passphrase read out of a key file never outlives the request.
    explicit_bzero(info.szPassphrase, sizeof info.szPassphrase);
    return rc;
}

int log_set1(int cls, int level, unsigned event, const char *s1, const char *s2, const char *s3, const char *s4) {
    return KESTLogSet1(cls, level, event, s1, s2, s3, s4);
}

int media_index_add(const char *path, int mode) { return KESTEAIndex(path, nullptr, mode); }

int park(const char *path, const char *parked) { return KEST_GUARDED(-1, park_at(path, parked)); }

int parked_remove(int area, const char *name) {
    struct stat st {};
    if (::fstatat(area, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    return kest::tree::remove_all(area, name, st);
}

}  // namespace

// Constant-initialised: whole at load, with nothing run before main.
constinit ShareChangePeers change_peers{
    vol_info_get,
    KESTShareMapSet,
    KESTShareMove,
    KESTShareMove2Tmp,
    SHAREIRemoveDir,
    KESTNFSRuleChangePath,
    KESTNFSExportsEntryRemove,
    USBCopyGetDestFolder,
    USBCopySetDestFolder,
    USBCopyResetShareFolder,
    enc_action,
    log_set1,
    KESTIndexFindexNotify,
    KESTShareFindexSet,
    KESTIndexFindexIsSpaceEnough,
    media_index_add,
    KESTServiceShareUpdate,
    KESTServiceLinkRemove,
    park,
    parked_remove,
};

// Over share's weak answer: linked with the share operations, the settling's
// remount unlocks through the table.
int enc_remount_unlock(EncRequest &req) { return change_peers.enc_action(kEncUnlock, req); }

}  // namespace kest::sdk::share
