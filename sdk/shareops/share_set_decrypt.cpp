// An open encrypted share made plain: its data copied out of the mount to
// the new path's @tmp; once smb.conf names the plain share, the mount
// taken off, the copy put in place and the encrypted form dropped, in
// that order.
#include <memory>
#include <string>

#include "share_intent.h"
#include "share_set_internal.h"

namespace kest::sdk::share::set {
namespace {

class Decryption final : public Kind {
public:
    Decryption() { folder_.decrypting = true; }

    int prepare(Change &c, KEST_SHARE_DB *db) override {
        const char *oldPath = c.dbOld->szPath;
        // Recorded before the share is stored forbidden: a kill from here on
        // is settled with the copy, the mount, the lower directory and the keys.
        if (!intent_begin({{IntentOp::Decrypt, c.oldName, c.share->szName, oldPath, c.share->szPath, false, false, ""}}))
            return -1;
        c.recorded = true;
        return folder_.start(c, db, oldPath);
    }

    Move move() const override { return folder_.how; }
    // The encrypted form goes only after the plain copy is in place.
    int after_store(Change &c) override { return folder_.finish(c, 0); }
    int after_dump(Change &c) override;

private:
    static bool unmount(const Change &c);

    FolderMove folder_;
};

int Decryption::after_dump(Change &c) {
    const bool unmounted = unmount(c);
    if (unmounted && folder_.place(c)) {
        const std::string lower = lower_path(c.oldName, c.dbOld.get());
        if (!lower.empty() && change_peers.remove_dir(lower.c_str(), 0) == -1)
            KEST_LOG_ERR("Failed to remove the dir which path=%s and type=[0]", lower.c_str());
        intent_key_files_remove(c.oldName);
        return 0;
    }
    const int code = folder_.discard(c);
    // Served encrypted again, open as far as its key file mounts it.
    if (unmounted && c.enc_mount(c.dbOld.get(), c.oldName) == 1) c.leftLocked = true;
    KEST_SET_ERROR(code);
    return -1;
}

bool Decryption::unmount(const Change &c) {
    KESTSHARE open = *c.dbOld;
    if (enc(kEncLock, c.oldName, &open, 0) == 0) return true;
    KEST_LOG_ERR("Delete old data failed.");
    return false;
}

}  // namespace

std::unique_ptr<Kind> decryption() { return std::make_unique<Decryption>(); }

}  // namespace kest::sdk::share::set
