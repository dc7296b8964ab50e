#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "kestrewrite.hpp"
#include "kestservicectl.h"
#include "share_change_internal.h"
#include "share_internal.h"
#include "share_intent_internal.h"

namespace kest::sdk::share::intent {

// A move to another volume copies into the target's @tmp, publishes
// smb.conf, then puts the copy in place and removes the source: killed
// after the copy went in place, only the source is left to go.
void settle_move(const std::string &from, const std::string &to, bool done) {
    const auto tmp = move_tmp_copy(to.c_str());
    if (!tmp) return;
    if (!done) {
        if (exists(tmp->copy)) (void)ShareMoveTmpRemove(to.c_str());
        return;
    }
    if (is_dir(tmp->copy) && is_dir(from)) {
        (void)ShareMoveFromTmp(from.c_str(), to.c_str());
    } else if (is_dir(to) && is_dir(from) && move_path_safe(from.c_str()) && SHAREIRemoveDir(from.c_str(), 0) == -1) {
        KEST_LOG_ERR("Failed to remove the dir which path=%s and type=[0]", from.c_str());
    }
}


void settle_set(const IntentShare &s, const Record &r) {
    const Keys &keys = r.keys;
    const bool creation = s.oldName.empty();
    const bool done = conf_path(s.newName) == s.newPath &&
                      (creation || KLIBCUnicodeUTF8StrCaseCmp(s.oldName.c_str(), s.newName.c_str()) == 0 ||
                       conf_path(s.oldName).empty());
    if (creation) {
        // An empty folder the creation made goes with it.
        if (!done && s.folderMade && is_dir(s.newPath) && move_path_safe(s.newPath.c_str()))
            (void)::rmdir(s.newPath.c_str());
        return;
    }
    if (!done) keys_back(keys, s.oldName);
    if (s.oldPath == s.newPath) return;
    const std::string &from = done ? s.oldPath : s.newPath;
    const std::string &to = done ? s.newPath : s.oldPath;
    if (same_volume(s.oldPath, s.newPath))
        folder_rename(from, to);
    else
        settle_move(s.oldPath, s.newPath, done);
    if (nfs()) (void)settle_peers.nfs_change_path(kExportsFile, from.c_str(), to.c_str());
}

}  // namespace kest::sdk::share::intent

namespace kest::sdk::share {

namespace {

using namespace intent;

// A move, an encryption or a decryption parks the share forbidden while it
// copies: one rolled back serves it again.
void forbidden_clear(const std::vector<IntentShare> &shares) {
    KEST_SHARE_DB *db = nullptr;
    for (const IntentShare &s : shares) {
        const bool encryption = s.op == IntentOp::Encrypt;
        if (s.op == IntentOp::Delete || s.oldName.empty() || (s.op == IntentOp::EncMove && s.oldPath == s.newPath) ||
            (!encryption && s.op != IntentOp::Decrypt && s.op != IntentOp::EncMove && (s.oldPath == s.newPath || same_volume(s.oldPath, s.newPath))) ||
            conf_path(s.oldName) != s.oldPath)
            continue;
        // The build from smb.conf takes the "forbidden" list as the
        // record's own: only the file tells.
        char list[8] = "";
        if (KLIBCFileGetSectionValue(KEST_SHARE_SMB_CONF, s.oldName.c_str(), "forbidden", list, sizeof list) != 0)
            continue;
        if (!db && !(db = KESTShareDBOpen())) return;
        KESTSHARE *old = nullptr;
        if (KESTShareDBGet(db, s.oldName.c_str(), &old) == 0) {
            old->attr &= ~KEST_SHARE_ATTR_FORBIDDEN;
            // An encryption rolled back stored the share locked meanwhile.
            if (encryption)
                old->attr &= ~(KEST_SHARE_ATTR_ENCRYPTED | KEST_SHARE_ATTR_LOCKED | KEST_SHARE_ATTR_AUTODECRYPT);
            if (KESTShareDBSet(db, s.oldName.c_str(), old) != 0 || KESTShareDBDump(db) != 0)
                KEST_LOG_ERR("Failed to serve share [%s] again", s.oldName.c_str());
            else
                KESTServiceShareServicesReload();
        }
        KESTShareFree(old);
    }
    if (db) KESTShareDBClose(db);
}


// The settle of each kind of change, by the letter its record line stores;
// a letter no kind has is settled as a plain change.
struct Settle {
    IntentOp op;
    void (*settle)(const IntentShare &, const Record &);
};
constexpr Settle kSettles[] = {
    {IntentOp::Set, settle_set},         {IntentOp::Delete, settle_delete},
    {IntentOp::Encrypt, settle_encrypt}, {IntentOp::Decrypt, settle_decrypt},
    {IntentOp::EncMove, settle_enc_move},
};

void settle_one(const IntentShare &s, const Record &r) {
    for (const Settle &k : kSettles)
        if (k.op == s.op) return k.settle(s, r);
    settle_set(s, r);
}

}  // namespace

void intent_settle() {
    // Every write of the records and of smb.conf is made under the
    // exclusive share lock this runs under: a temporary beside them is a
    // killed write's.
    kest::remove_stale_temporaries("/usr/kest/etc", [](std::string_view target) {
        return target == ".share.intent" || target == ".share.intent.exports" || target == "smb.conf";
    });
    kest::remove_stale_temporaries(kIntentRemovals, [](std::string_view) { return true; }, kest::Leftovers::kAny);
    Record r;
    if (record_read(r)) {
        const std::vector<IntentShare> &shares = r.shares;
        KEST_LOG_ERR("Settling a share change left unfinished (%zu shares)", shares.size());
        for (const IntentShare &s : shares) settle_one(s, r);
        // The database is built again from smb.conf at its next open: what the
        // killed process wrote into it may be half written.
        if (::unlink(KEST_SHARE_DB_PATH) != 0 && errno != ENOENT)
            KEST_LOG_ERR("Failed to remove %s, errno=%m", KEST_SHARE_DB_PATH);
        forbidden_clear(shares);
        intent_end();
    }
    // Last: a folder the change put back has left any place they name.
    removals_finish();
}

void intent_settle_left() {
    struct stat st {};
    // Only root may settle: anyone else reads what smb.conf and the database say.
    if (recording() || ::geteuid() != 0 || (::lstat(kIntentFile, &st) != 0 && !removals_left())) return;
    ShareLock lock(kShareLockExclusive);
    if (lock.held() && !recording()) intent_settle();
}


}  // namespace kest::sdk::share
