#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kesterrorkeep.hpp"
#include "kestbackup.h"
#include "kestea.h"
#include "kestfd.hpp"
#include "kestfs.h"
#include "kestguard.hpp"
#include "kestmem.hpp"
#include "kestrewrite.hpp"
#include "kestrun.hpp"
#include "kestservice.h"
#include "kestshared.hpp"
#include "kestshareops.h"
#include "kesttree.hpp"
#include "share_change_peers.h"
#include "share_intent.h"
#include "share_internal.h"
#include "share_move_internal.h"

namespace {

using namespace kest::sdk::share;

constexpr int32_t kNotDone = KLIB_ERR_CHILD_FAILED;  // 0x2A00: not deleted yet
constexpr int32_t kUnmountFailed = KLIB_ERR_UNMOUNT_FAILED;
constexpr char kRightMap[] = "/usr/kest/etc/share_right.map";
constexpr int kServiceSurveillance = 9;
constexpr int kDestBuf = 492;

struct ShareFree {
    void operator()(KESTSHARE *s) const { KESTShareFree(s); }
};

// A folder parked in its volume's temporary area, to go or to come back.
// One share named: its record as read, and where its folders go.
struct Item {
    KESTSHARE *record = nullptr;
    std::unique_ptr<KESTSHARE, ShareFree> owned;
    KESTSHARE missing{};         // a share not found, named for the plug-ins
    std::string parkAt;          // where its folder goes, chosen before the record
    std::string lower, lowerAt;  // an encrypted share's lower directory, and where it goes
};

struct Parked {
    int item;
    std::string tmp;
    std::string path;
};

class ShareDeleteRun {
public:
    ShareDeleteRun(const char *const *names, int count, int clean, KLIB_MRESULT *m)
        : names_(names), count_(count), clean_(clean), m_(m), items_(static_cast<std::size_t>(count)) {}

    int run();

private:
    int read_shares();
    void reread(KEST_SHARE_DB *db);
    int remove_locked();
    bool remove_one(KEST_SHARE_DB *db, int i);
    void after_dump(int i, bool mapExists, bool nfs);
    void put_back(const Parked &p);
    void default_share_follow(KEST_SHARE_DB *db);
    int32_t *errors() { return m_->coreError; }
    Item &item(int i) { return items_[static_cast<std::size_t>(i)]; }
    // The records as they stand, in the array the plug-ins read.
    KESTSHARE **shares();

    const char *const *names_;
    int count_;
    int clean_;
    KLIB_MRESULT *m_;
    std::vector<Item> items_;  // sized once: records point into it
    std::vector<KESTSHARE *> shares_;
    std::vector<std::string> indexOff_;  // shares whose index daemon is told after the lock
    std::vector<Parked> parked_;
    std::string sdDest_, usbDest_;
    bool sdDeleted_ = false, usbDeleted_ = false;
};

KESTSHARE **ShareDeleteRun::shares() {
    shares_.clear();
    for (const Item &it : items_) shares_.push_back(it.record);
    return shares_.data();
}

int ShareDeleteRun::read_shares() {
    static char empty[] = "";
    ShareLock lock;
    if (!lock.held()) return -1;
    KEST_SHARE_DB *db = KESTShareDBOpen();
    if (!db) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    int found = 0, rc = 0;
    for (int i = 0; i < count_ && rc == 0; ++i) {
        const char *name = names_[i];
        int32_t code = kNotDone;
        KESTSHARE *s = nullptr;
        if (!name || !*name) {
            code = KLIB_ERR_INVALID_ARG;
            // In the state too: when no name is found, it is why.
            KEST_SET_ERROR(code);
        } else if (KESTShareDBGet(db, name, &s) == 0) {
            item(i).owned.reset(s);
            item(i).record = s;
            ++found;
        } else {
            KESTShareFree(s);
            KEST_LOG_ERR("Fail to get share info");
            code = KLIBCErrorGet();
            KESTSHARE &m = item(i).missing;
            m = KESTSHARE{};
            m.szName = const_cast<char *>(name);
            m.szComment = m.szPath = m.szInvalidUsers = m.szWriteList = m.szReadList = empty;
            item(i).record = &m;
        }
        if (code != kNotDone && KLIBCMResultSetCoreError(m_, static_cast<uint32_t>(i), code) != 0) {
            KEST_LOG(LOG_DEBUG, "KLIBCMResultSetCoreError fail");
            rc = -1;
        }
    }
    KESTShareDBClose(db);
    if (!lock.release()) rc = -1;
    return rc == 0 ? found : -1;
}

// Each share as it stands under the exclusive lock: another change may
// have renamed, moved or deleted it since it was first read, and only what
// is found now is acted on.
void ShareDeleteRun::reread(KEST_SHARE_DB *db) {
    for (int i = 0; i < count_; ++i) {
        if (errors()[i] != kNotDone) continue;
        KESTSHARE *s = nullptr;
        if (KESTShareDBGet(db, names_[i], &s) == 0) {
            item(i).owned.reset(s);
            item(i).record = s;
            continue;
        }
        KESTShareFree(s);
        KEST_LOG_ERR("Fail to get share info");
        const int32_t code = KLIBCErrorGet();
        errors()[i] = code == 0 || code == KLIB_ERR_NOT_FOUND ? KLIB_ERR_NO_SUCH_SHARE : code;
    }
}

void ShareDeleteRun::put_back(const Parked &p) {
    if (::rename(p.tmp.c_str(), p.path.c_str()) != 0) {
        KEST_LOG_ERR("Failed to rename[%s]->[%s], errno=%m", p.tmp.c_str(), p.path.c_str());
        return;
    }
    const KEST_EA_INDEX_OPTS media{0, 1};
    if (KESTEARename(p.tmp.c_str(), p.path.c_str(), -1, &media) < 0)
        KEST_LOG_ERR("Fail to move the EA of %s to %s." KEST_ERR_FMT, p.tmp.c_str(), p.path.c_str(), KEST_ERR_ARGS);
}

// Step by step for one share, up to what smb.conf decides; false when it
// stays. Nothing another file keeps of it changes before smb.conf no
// longer names it: a deletion refused there leaves all as it was.
bool ShareDeleteRun::remove_one(KEST_SHARE_DB *db, int i) {
    KESTSHARE *s = item(i).record;
    const char *name = s->szName;
    const char *path = s->szPath;
    const bool enc = s->attr & KEST_SHARE_ATTR_ENCRYPTED;
    const int mp = KESTFSHasMountPoint(path);
    if (mp == 1 && !enc) {
        if (KESTFSIsoRemoteUnmount(path, 0x1A0, 1) != 0) {
            KEST_LOG_ERR("Fail to delete share (%s, %s), because fail to unmount iso/remote mount points", name, path);
            errors()[i] = kUnmountFailed;
            return false;
        }
    } else if (mp < 0) {
        KEST_LOG_ERR("Fail to check KESTFSHasMountPoint(%s)" KEST_ERR_FMT, path, KEST_ERR_ARGS);
    }
    // Told once the exclusive lock is let go: a daemon slow to answer (or
    // anyone's listener at its name) never holds up the others' look-ups.
    if (s->attr & KEST_SHARE_ATTR_FILEINDEX) indexOff_.push_back(name);
    change_peers.media_index_add(path, 2);
    if (clean_ == 1 && enc) {
        // Its folder is the mount of its lower directory: both go once
        // smb.conf no longer names it.
    } else if (clean_ == 1) {
        const std::string &tmp = item(i).parkAt;
        if (change_peers.park(path, tmp.c_str()) != 0) {
            KEST_LOG(LOG_WARNING, "KESTShareMove2Tmp() failed; szPath == [%s]", path);
            errors()[i] = KLIBCErrorGet();
            return false;
        }
        parked_.push_back({i, tmp, path});
    } else if (change_peers.remove_dir(path, 1) < 0) {
        KEST_LOG(LOG_WARNING, "SHAREIRemoveDir() failed; szPath == [%s]", path);
    }
    if (KESTShareDBDelete(db, name) != 0) {
        KEST_LOG(LOG_WARNING, "Failed to delete the share: %s", name);
        errors()[i] = KLIBCErrorGet();
        if (!parked_.empty() && parked_.back().item == i) {
            put_back(parked_.back());
            parked_.pop_back();
        }
        return false;
    }
    errors()[i] = 0;
    return true;
}

// What other files keep of a share smb.conf no longer names.
void ShareDeleteRun::after_dump(int i, bool mapExists, bool nfs) {
    KESTSHARE *s = item(i).record;
    const char *name = s->szName;
    const char *path = s->szPath;
    const bool isSd = !sdDest_.empty() && sdDest_ == name;
    const bool isUsb = !usbDest_.empty() && usbDest_ == name;
    sdDeleted_ = sdDeleted_ || isSd;
    usbDeleted_ = usbDeleted_ || isUsb;
    if (s->attr & KEST_SHARE_ATTR_ENCRYPTED) {
        // Unmounted only now: a share whose key file holds no passphrase
        // could not be mounted again by a deletion that did not take place.
        // Without clean-up the data stays, and so must the key to read it.
        EncRequest req;
        req.name = name;
        req.share = s;
        req.keyLength = s->lenEncKey;
        (void)change_peers.enc_action(kEncLock, req);
    }
    if (clean_ == 1 && (s->attr & KEST_SHARE_ATTR_ENCRYPTED)) {
        // Parked to go with the folder, at the place the record names.
        const std::string &lowerAt = item(i).lowerAt;
        const std::string &lower = item(i).lower;
        if (!lowerAt.empty() && change_peers.park(lower.c_str(), lowerAt.c_str()) == 0)
            parked_.push_back({i, lowerAt, lower});
        intent_key_files_remove(name);
    }
    if (nfs && change_peers.nfs_entry_remove(kExportsFile, path) != 0)
        KEST_LOG(LOG_WARNING, "Failed to remove the rule of path: %s", path);
    if (KLIBCFileCheckKeyValue(KLIB_INFO_FILE, "ftpanonymousroot", name, 0) == 1) {
        if (KLIBCINFOSetKeyValue("ftpanonymousroot", "") != 0)
            KEST_LOG(LOG_WARNING, "Failed to clean ftpanonymousroot of /etc/kestinfo.conf");
        if (KLIBCFileCheckKeyValue(KLIB_INFO_FILE, "ftpanonymouschroot", "yes", 0) == 1 &&
            KLIBCINFOSetKeyValue("ftpanonymouschroot", "no") != 0)
            KEST_LOG_ERR("Failed to set ftpanonymouschroot of /etc/kestinfo.conf");
    }
    deleted_share_forget(*s, mapExists);
}

// The default share never names one that is gone: it falls back to the
// "public" share while that one stands, else it is cleared.
void ShareDeleteRun::default_share_follow(KEST_SHARE_DB *db) {
    char def[32] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "defshare", def, sizeof def, 0) <= 0) return;
    bool gone = false;
    for (int i = 0; i < count_; ++i) {
        const char *name = item(i).record->szName;
        gone = gone || (errors()[i] == 0 && KLIBCUnicodeUTF8StrCaseCmp(def, name) == 0);
    }
    if (!gone) return;
    KESTSHARE *pub = nullptr;
    std::string next;
    if (KESTShareDBGet(db, "public", &pub) == 0 && pub->szName) next = pub->szName;
    KESTShareFree(pub);
    if (KLIBCINFOSetKeyValue("defshare", next.c_str()) != 0)
        KEST_LOG_ERR("Failed to set key value(%s=\"%s\").", "defshare", next.c_str());
}

int ShareDeleteRun::remove_locked() {
    const bool nfs = KLIBCConfSupportCheck("supportNFS") == 1;
    struct Dest {
        const char *support;
        int type;
        std::string *out;
        const char *msg;
    } dests[] = {{"sdcopy", 2, &sdDest_, "Failed to get SDCopy destination folder"},
                 {"usbcopy", 1, &usbDest_, "Failed to get USBCopy destination folder"}};
    for (Dest &d : dests) {
        if (KLIBCConfSupportCheck(d.support) != 1) continue;
        char buf[kDestBuf] = "";
        if (change_peers.usbcopy_dest_get(d.type, buf, sizeof buf) != 0) {
            KEST_LOG_ERR("%s", d.msg);
            return -1;
        }
        *d.out = buf;
    }
    ShareLock lock(kShareLockExclusive);
    if (!lock.held()) {
        KEST_LOG_ERR("Cannot lock smb.conf.");
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    // What a change killed meanwhile left is settled under this very hold,
    // before this change reads anything or records itself.
    intent_settle();
    KEST_SHARE_DB *db = KESTShareDBOpen();
    if (!db) {
        KEST_LOG_ERR("Connot open the database.");
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    reread(db);
    // Recorded before the first folder moves, each with the exact place it
    // goes to, settled by the next call if this one is killed part way.
    std::vector<IntentShare> intent;
    std::vector<std::string> taken;
    for (int i = 0; i < count_; ++i) {
        const KESTSHARE *s = item(i).record;
        if (errors()[i] != kNotDone) continue;
        std::string &at = item(i).parkAt;
        // Two folders of one last name go to two places.
        if (clean_ == 1 && !(at = park_name(s->szPath, taken)).empty()) taken.push_back(at);
        // An encrypted share's lower directory goes last, also parked: the
        // record names where, for a settle to finish it.
        std::string &lowerAt = item(i).lowerAt;
        if (clean_ == 1 && (s->attr & KEST_SHARE_ATTR_ENCRYPTED)) {
            std::string &lower = item(i).lower;
            EncRequest req;
            req.name = s->szName;
            req.share = const_cast<KESTSHARE *>(s);
            if (change_peers.enc_action(kEncPath, req) == 0) lower = req.lowerPath;
            if (!lower.empty() && !(lowerAt = park_name(lower.c_str(), taken)).empty()) taken.push_back(lowerAt);
        }
        intent.push_back({IntentOp::Delete, s->szName, "", s->szPath, lowerAt, false, clean_ == 1, at});
    }
    if (!intent.empty() && !intent_begin(intent)) {
        KESTShareDBClose(db);
        lock.release();
        return -1;
    }
    const bool mapExists = ::access(kRightMap, F_OK) == 0;
    int deleted = 0;
    for (int i = 0; i < count_; ++i)
        if (errors()[i] == kNotDone && remove_one(db, i)) ++deleted;
    if (deleted == 0) {
        if (KLIBCErrorGet() == 0) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_SHARE);
        KESTShareDBClose(db);
        intent_end();
        lock.release();
        return -1;
    }
    int rc = 0;
    if (KESTShareDBDump(db) != 0) {
        // smb.conf still names every share: their folders come back and the
        // database is read again from it.
        for (const Parked &p : parked_) put_back(p);
        parked_.clear();
        for (int i = 0; i < count_; ++i) errors()[i] = kNotDone;
        db_cache_invalidate(db);
        KESTShareDBClose(db);
        intent_end();
        lock.release();
        return -1;
    }
    for (int i = 0; i < count_; ++i)
        if (errors()[i] == 0) after_dump(i, mapExists, nfs);
    default_share_follow(db);
    struct Reset {
        bool deleted;
        int type;
        const std::string &dest;
    } resets[] = {{sdDeleted_, 2, sdDest_}, {usbDeleted_, 1, usbDest_}};
    for (const Reset &r : resets) {
        if (!r.deleted || change_peers.usbcopy_reset(r.type, r.dest.c_str(), r.dest.c_str()) >= 1) continue;
        KEST_LOG_ERR("Failed to reset share folder: %s", r.dest.c_str());
        if (KLIBCMResultSetPluginError(m_) != 0) {
            KEST_LOG_ERR("KLIBCMResultSetPluginError fail");
            rc = -1;
        }
    }
    KESTShareDBClose(db);
    // Done only once the database is written back at its close. The folders
    // still to go are recorded apart before this record goes; the rm that
    // removes them holds that record locked and removes it last.
    std::vector<std::string> doomed;
    for (const Parked &p : parked_) doomed.push_back(p.tmp);
    kest::UniqueFd held;
    const std::string removal = doomed.empty() ? std::string() : intent_removal_begin(doomed, held);
    if (!doomed.empty() && removal.empty()) {
        // Not handed over: they go now, while the record stands.
        for (const std::string &d : doomed)
            if (change_peers.remove_dir(d.c_str(), 0) == -1)
                KEST_LOG_ERR("Failed to remove the dir which path=%s and type = [0]", d.c_str());
        parked_.clear();
    }
    intent_end();
    if (!lock.release()) rc = -1;
    if (!parked_.empty()) {
        // The metadata companions went into @tmp with each folder and go
        // with it, so a new share of the name starts without them.
        const KEST_EA_INDEX_OPTS quiet{0, 0};
        for (const Parked &p : parked_)
            if (KESTEARemove(p.tmp.c_str(), -1, &quiet) != 0)
                KEST_LOG_ERR("Failed to remove the EA of %s." KEST_ERR_FMT, p.tmp.c_str(), KEST_ERR_ARGS);
        // Each folder goes from its area held here, by name: a USB volume's
        // area lies in its user's folder, where a path could be re-pointed
        // meanwhile. Only the area root made is taken (root's, nobody else's
        // to write), so nothing in it changes under the removal.
        std::vector<kest::UniqueFd> held_areas;
        std::vector<std::string> areas;
        std::vector<std::pair<int, std::string>> folders;
        for (const Parked &p : parked_) {
            const std::string area = p.tmp.substr(0, p.tmp.rfind('/'));
            const auto at = std::find(areas.begin(), areas.end(), area);
            int fd = at == areas.end() ? -1 : held_areas[static_cast<std::size_t>(at - areas.begin())].get();
            if (at == areas.end()) {
                kest::UniqueFd dir = kest::tree::open_dir(AT_FDCWD, area);
                struct stat st {};
                if (dir && (::fstat(dir.get(), &st) != 0 || !kest::root_only_dir(st))) dir.reset();
                if (!dir) KEST_LOG_ERR("Refused to remove in [%s]: not the area parked in", area.c_str());
                fd = dir.get();
                areas.push_back(area);
                held_areas.push_back(std::move(dir));
            }
            if (fd >= 0) folders.emplace_back(fd, p.tmp.substr(area.size() + 1));
        }
        // The record goes only once the removals are durable: a power cut
        // must not keep its unlink and lose the folders' (each volume's
        // syncfs first). A removal cut short leaves it to the next call.
        kest::Options o;
        o.input_fd = held.get();  // the lock, for as long as the removal runs
        o.output = kest::Output::DevNull;
        o.errors = kest::Errors::DevNull;
        o.system_signals = false;
        const bool whole = folders.size() == parked_.size();
        kest::Child rm = kest::spawn(kest::Call{[folders = std::move(folders), areas, removal, whole] {
                                         bool ok = whole;
                                         // A last pass over them all: what a user whose shell sat in
                                         // one wrote while the first went by.
                                         for (int pass = 0; pass < 2; ++pass)
                                             for (const auto &[area, name] : folders)
                                                 ok = change_peers.parked_remove(area, name.c_str()) == 0 && ok;
                                         if (!ok) return 1;
                                         for (const std::string &area : areas)
                                             if (!kest::sync_filesystem(area.c_str()).ok()) return 1;
                                         return ::unlink(removal.c_str()) == 0 ? 0 : 1;
                                     }},
                                     o);
        if (rm.pid() < 0) {
            KEST_LOG_ERR("Remove shares failed. errno=%d/%m", errno);
            KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
            KLIBCMResultSetPluginError(m_);
        } else {
            // Not waited for: a child not waited for is the caller's to reap.
            (void)rm.release();
        }
    }
    if (rc != 0 || !KLIBCMResultPluginSuccess(m_)) return -1;
    for (int i = 0; i < count_; ++i)
        if (errors()[i] == 0) return 0;
    return -1;
}

int ShareDeleteRun::run() {
    {
        ShareLock settle(kShareLockExclusive);
        if (settle.held()) intent_settle();
    }
    const int found = read_shares();
    if (found <= 0) return -1;
    int32_t *codes = KLIBCMResultCoreErrorsGet(m_);
    if (!codes) {
        KEST_LOG_ERR("KLIBCMResultCoreErrorsGet fail");
        return -1;
    }
    auto *ctx = static_cast<KEST_SHARE_DELETE_PLUGIN *>(kest::core::mem_calloc(1, sizeof(KEST_SHARE_DELETE_PLUGIN)));
    if (!ctx) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    ctx->pCoreErrors = codes;
    ctx->nItems = count_;
    ctx->ppShares = shares();
    ctx->cleanData = clean_;
    if (KESTPluginInit("share", "share_delete", &ctx->plugin) != 0)
        KEST_LOG_ERR("Fail to do plugin init" KEST_ERR_FMT, KEST_ERR_ARGS);
    if (SharePluginDeleteRun(KEST_PLUGIN_PRE, ctx) != 0) KEST_LOG_ERR("Fail to execute share plugin (PRE)");
    const int rc = remove_locked();
    const kest::diag::ErrorStateKeep keep;
    for (const std::string &name : indexOff_) change_peers.findex_notify(name.c_str(), 1);
    ctx->result = rc;
    // A share read again under the lock is the one the plug-ins see after.
    ctx->ppShares = shares();
    if (SharePluginDeleteRun(KEST_PLUGIN_POST, ctx) != 0) KEST_LOG_ERR("Fail to execute share plugin (POST)");
    if (KESTPluginExit(&ctx->plugin) != 0) KEST_LOG_ERR("Fail to do plugin exit" KEST_ERR_FMT, KEST_ERR_ARGS);
    kest::core::mem_free(ctx);
    return rc;
}

int share_delete(const char *const *names, int count, int clean, KLIB_MRESULT **pp) {
    KLIB_MRESULT *m = KLIBCMResultInit(*pp, static_cast<uint32_t>(count), kNotDone);
    if (!m) {
        if (KLIBCErrorGet() == KLIB_ERR_OUT_OF_MEMORY) *pp = nullptr;
        return -1;
    }
    *pp = m;
    ShareDeleteRun run(names, count, clean, m);
    return run.run();
}

}  // namespace

extern "C" int KESTShareDelete(const char *const *pNames, int count, int cleanData, KLIB_MRESULT **ppResult) noexcept {
    if (!pNames || count < 0 || !ppResult || !*ppResult) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (count == 0) return 0;
    return KEST_GUARDED(-1, share_delete(pNames, count, cleanData, ppResult));
}

namespace kest::sdk::share {

// Over share's weak definition: the settling of a deletion killed after its
// dump clears these as the deletion would have.
void deleted_share_forget(const KESTSHARE &share, bool mapExists) {
    const char *name = share.szName ? share.szName : "";
    const char *path = share.szPath ? share.szPath : "";
    if (mapExists && (std::strncmp(path, "/volumeUSB", 10) == 0 || std::strncmp(path, "/volumeSATA", 11) == 0))
        KLIBCFileRemoveSection(kRightMap, name);
    if (KESTAfpUtilTimeMachineDel(name) != 0) KEST_LOG_ERR("Failed to remove time machine share: %s", name);
    if (KESTBackupS2SWatchedShareDelete(&share) != 0)
        KEST_LOG_ERR("Failed to delete S2S watched-share. shareName:[%s]", name);
    const int id = KESTServiceIdGet(name);
    if (id >= 1) {
        KEST_LOG_ERR("Start to del %s with id %d", name, id);
        if (change_peers.service_link_remove(id) != 0) KEST_LOG_ERR("Failed to delete %s with service id: %d", name, id);
        if (id == kServiceSurveillance &&
            kest::run(kest::Shell{std::string(kSsEvent) + " -b &"}).wait_status() != 0)
            KEST_LOG_ERR("Failed to delete Surveillance DB entries of event");
    }
}

}  // namespace kest::sdk::share
