#include <unistd.h>

#include <string>

#include "share_change_internal.h"
#include "share_internal.h"
#include "share_intent_internal.h"

namespace kest::sdk::share::intent {

void settle_delete(const IntentShare &s, const Record &r) {
    const Keys &keys = r.keys;
    const bool done = conf_path(s.oldName).empty();
    // Exactly where this share's folder went; a record an older build left
    // does not say, and no folder in @tmp is taken for it by its name.
    const std::string parked = s.clean && parked_place(s.backup) ? s.backup : std::string();
    if (s.clean && parked.empty())
        KEST_LOG_ERR("Settling the deletion of [%s]: where its folder was parked is not recorded", s.oldName.c_str());
    if (done) {
        // The default follows as the deletion makes it, after smb.conf.
        const auto def = keys.find("defshare");
        if (def != keys.end() && KLIBCUnicodeUTF8StrCaseCmp(def->second.c_str(), s.oldName.c_str()) == 0 &&
            info_key("defshare") == def->second)
            info_key_set("defshare", conf_name("public"));
        // What the deletion does after its dump, done as it does it.
        KESTSHARE gone{};
        gone.szName = const_cast<char *>(s.oldName.c_str());
        gone.szPath = const_cast<char *>(s.oldPath.c_str());
        // Only an encrypted share's line names where its lower directory went.
        if (!s.newPath.empty()) gone.attr |= KEST_SHARE_ATTR_ENCRYPTED;
        deleted_share_forget(gone, ::access(KEST_SHARE_MAP_FILE, F_OK) == 0);
        if (!parked.empty() && is_dir(parked) && SHAREIRemoveDir(parked.c_str(), 0) == -1)
            KEST_LOG_ERR("Failed to remove the dir which path=%s and type = [0]", parked.c_str());
        // An encrypted share's lower directory and key files go last, once
        // smb.conf no longer names it.
        if (s.clean && !s.newPath.empty()) {
            EncShare share(s.oldName, s.oldPath);
            if (!share.unmounted()) return;
            dir_remove(share.lower());
            if (parked_place(s.newPath) && is_dir(s.newPath)) dir_remove(s.newPath);
            keys_restore(s.oldName, {});
        }
        if (info_key("ftpanonymousroot") == s.oldName) {
            info_key_set("ftpanonymousroot", "");
            if (info_key("ftpanonymouschroot") == "yes") info_key_set("ftpanonymouschroot", "no");
        }
        if (nfs()) (void)settle_peers.nfs_entry_remove(kExportsFile, s.oldPath.c_str());
        return;
    }
    keys_back(keys, s.oldName);
    if (!parked.empty()) folder_rename(parked, s.oldPath);

    if (!nfs()) return;
    KEST_NFS_RULE *now = nullptr, *before = nullptr;
    if (KESTNFSRuleGet(kExportsFile, s.oldPath.c_str(), &now) == 0 &&
        KESTNFSRuleGet(kIntentExports, s.oldPath.c_str(), &before) == 1)
        (void)KESTNFSExportsEntrySet(kExportsFile, s.oldPath.c_str(), before);
    KESTNFSRuleFree(now);
    KESTNFSRuleFree(before);
}

}  // namespace kest::sdk::share::intent
