/*
 * Builds the encryption requests and lower-directory paths that the kinds of change use, then
 * repoints the settings that name a share once its record is stored. Those settings are the NFS
 * export, the SD and USB copy destinations, the FTP anonymous root, the default share and the
 * service links. The info-file values are read into fixed buffers and are rewritten only where
 * they name the old share. After a failed change, a share that was stored forbidden gets its
 * kind's undo run first, and then its old record is stored and dumped before the services reload.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "kesterrorkeep.hpp"
#include "kestservice.h"
#include "share_internal.h"
#include "share_set_internal.h"

namespace kest::sdk::share::set {
namespace {

constexpr int kKeyBufSize = 492;

int set_info_key(const char *key, const char *value) {
    // Any nonzero result becomes -1, so callers only test against 0.
    return KLIBCINFOSetKeyValue(key, value) != 0 ? -1 : 0;
}

}  // namespace

int enc(int action, const char *name, KESTSHARE *share, int keyMode, EncRequest *out) {
    EncRequest req;
    req.name = name;
    req.share = share;
    req.keyMode = keyMode;
    req.keyLength = share ? share->lenEncKey : 0;
    const int rc = change_peers.enc_action(action, req);
    // The request is moved out after the action runs, so out sees the fields the action filled in,
    // such as lowerPath, whatever rc is.
    if (out) *out = std::move(req);
    return rc;
}

std::string lower_path(const char *name, KESTSHARE *share) {
    EncRequest req;
    // A nonzero rc and an empty lowerPath both count as failure; the empty string returned is the
    // caller's error signal.
    if (enc(kEncPath, name, share, 0, &req) != 0 || req.lowerPath.empty()) {
        KEST_LOG_ERR("get encpath [%s] failed.", share && share->szPath ? share->szPath : name);
        return {};
    }
    return req.lowerPath;
}

bool folder_path_safe(const char *path) {
    if (below_mounted_volume(path)) return true;
    KEST_LOG_ERR("Refused to make share folder [%s]: not a plain path below a mounted volume", path);
    KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
    return false;
}

// The key file is the one the stored share had, whatever the new record says.
int Change::enc_mount(const KESTSHARE *mounted, const char *name) const {
    KESTSHARE mounting = *mounted;
    // Every bit of the mounted record is kept except AUTODECRYPT, which comes from the stored
    // share: if mounted has it set and dbOld has it clear, mounting has it clear.
    mounting.attr = (mounting.attr & ~KEST_SHARE_ATTR_AUTODECRYPT) | (dbOld->attr & KEST_SHARE_ATTR_AUTODECRYPT);
    return enc_remount(name, mounting);
}

int names_follow(const Change &c, bool moved) {
    const char *oldName = c.oldName;
    const KESTSHARE *share = c.share;
    const char *oldPath = c.dbOld->szPath;
    const char *newPath = share->szPath;
    int rc = 0;
    // A failed export rewrite is only logged and leaves rc at 0.
    if (moved && KLIBCConfSupportCheck("supportNFS") == 1 &&
        change_peers.nfs_change_path(kExportsFile, oldPath, newPath) != 0)
        KEST_LOG_ERR("Failed to change path from %s to %s", oldPath, newPath);

    struct Copy {
        const char *support, *key, *msg;
        int type;
    };
    static const Copy kCopies[] = {
        {"sdcopy", "sdcopyfolder", "Failed to get SDCopy destination folder", 2},
        {"usbcopy", "usbcopyfolder", "Failed to get USBCopy destination folder", 1},
    };
    for (const Copy &cp : kCopies) {
        // Once one entry fails, the remaining ones are skipped.
        if (rc != 0 || KLIBCConfSupportCheck(cp.support) != 1) continue;
        char dest[kKeyBufSize] = "";
        const int got = KLIBCFileGetKeyValue(KLIB_INFO_FILE, cp.key, dest, sizeof dest, 0);
        // A destination naming another share is left alone; only an exact, case-sensitive match
        // with the old name is reset.
        if (got < 0 || (std::strcmp(dest, oldName) == 0 && change_peers.usbcopy_dest_set(cp.type, share) != 0)) {
            KEST_LOG_ERR("%s", cp.msg);
            rc = -1;
        }
    }
    if (rc != 0) return rc;

    char ftp[kKeyBufSize] = "";
    // Unlike the copy destinations, the FTP root is matched case-insensitively as UTF-8.
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "ftpanonymousroot", ftp, sizeof ftp, 0) < 0 ||
        (KLIBCUnicodeUTF8StrCaseCmp(ftp, oldName) == 0 && set_info_key("ftpanonymousroot", share->szName) != 0)) {
        KEST_LOG_ERR("KLIBCFileGetKeyValue failed!! kesterr=[0x%04X]", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }

    char def[32] = "";
    const int gotDef = KLIBCFileGetKeyValue(KLIB_INFO_FILE, "defshare", def, sizeof def, 0);
    if (gotDef == 0) std::snprintf(def, sizeof def, "public");
    const char *defValue = nullptr;
    // For example, with defshare equal to the old name it becomes the new name; a read returning 0
    // writes "public"; any other value writes nothing.
    if (gotDef >= 0) defValue = std::strcmp(def, oldName) == 0 ? share->szName : (gotDef == 0 ? "public" : nullptr);
    if (defValue && set_info_key("defshare", defValue) != 0)
        KEST_LOG_ERR("Failed to set key value(%s=\"%s\").", "defshare", defValue);

    // From here on, a failure is only logged and the result stays 0.
    if (change_peers.service_share_update(oldName, share->szName, newPath) != 0)
        KEST_LOG_ERR("Failed to update service linke from %s to %s.", oldName, share->szName);
    return 0;
}

void restore_original(Change &c, Kind *kind, KEST_SHARE_DB *db) {
    // Only a share stored forbidden was changed where anyone could see it.
    if (!c.dbOld || !c.forbidden) return;
    const kest::diag::ErrorStateKeep keep;
    if (kind) kind->undo(c);
    // Under the name the database holds it now.
    KESTSHARE back = c.old ? *c.old : KESTSHARE{};
    if (c.leftLocked) back.attr |= KEST_SHARE_ATTR_LOCKED;
    // The key is the new name once the new record is stored, otherwise the old name; services
    // reload only if both the set and the dump succeed.
    if (c.old && KESTShareDBSet(db, c.stored ? c.share->szName : c.oldName, &back) == 0 && KESTShareDBDump(db) == 0)
        KESTServiceShareServicesReload();
}

}  // namespace kest::sdk::share::set
