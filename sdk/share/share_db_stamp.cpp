/*
 * Keeps a fingerprint of smb.conf inside the share database under a reserved key: device, inode,
 * size and modification time from a stat. conf_stamp_set writes it and conf_stamp_clear removes
 * it. conf_stamp_current compares the stored stamp with a fresh stat in one step. conf_stamp_saved
 * followed by conf_stamp_matches does the same in two steps, so the stored bytes can be compared
 * after the database lookup is done.
 */
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "share_internal.h"

namespace kest::sdk::share {

namespace {

// sizeof includes the terminating NUL, so the key is stored with it and looked up with it.
constexpr char kStampKey[] = "#KEST@SYNC@STAMP";

// Written and compared as raw bytes; five 64-bit fields leave no padding to differ.
struct Stamp {
    std::uint64_t dev, ino, size, sec, nsec;
};

Stamp stamp_of(const struct stat &st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtim.tv_sec),
            static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

bool conf_stamp_set(KLIB_BDB *db, const struct stat &conf) {
    const Stamp st = stamp_of(conf);
    return KLIBCBdbSet(db, kStampKey, sizeof kStampKey, &st, sizeof st) == 0;
}

bool conf_stamp_clear(KLIB_BDB *db) {
    // A stamp that was never there counts as cleared.
    return KLIBCBdbDelete(db, kStampKey, sizeof kStampKey) == 0 || KLIBCErrorGet() == KLIB_ERR_NOT_FOUND;
}

int conf_stamp_current(KLIB_BDB *db, const struct stat &conf) {
    void *value = nullptr;
    std::size_t len = 0;
    // No stored stamp gives 0, not current; any other lookup failure gives -1.
    if (KLIBCBdbGet(db, kStampKey, sizeof kStampKey, &value, &len) != 0) {
        KLIBCBdbFree(value);
        return KLIBCErrorGet() == KLIB_ERR_NOT_FOUND ? 0 : -1;
    }
    const Stamp want = stamp_of(conf);
    // A stored value of another length never matches, even when its leading bytes agree.
    const bool same = len == sizeof want && std::memcmp(value, &want, sizeof want) == 0;
    KLIBCBdbFree(value);
    return same ? 1 : 0;
}

bool conf_stamp_saved(KLIB_BDB *db, std::string &saved) {
    saved.clear();
    void *value = nullptr;
    std::size_t len = 0;
    if (KLIBCBdbGet(db, kStampKey, sizeof kStampKey, &value, &len) != 0) {
        KLIBCBdbFree(value);
        // A missing stamp is success with an empty string, which conf_stamp_matches never accepts.
        return KLIBCErrorGet() == KLIB_ERR_NOT_FOUND;
    }
    saved.assign(static_cast<const char *>(value), len);
    KLIBCBdbFree(value);
    return true;
}

bool conf_stamp_matches(const std::string &saved, const struct stat &conf) {
    const Stamp want = stamp_of(conf);
    return saved.size() == sizeof want && std::memcmp(saved.data(), &want, sizeof want) == 0;
}
}  // namespace kest::sdk::share
