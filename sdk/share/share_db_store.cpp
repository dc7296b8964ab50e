/*
 * Helpers behind the share database. They turn a share name into its key and open the database
 * file read-write for root and read-only for others. For non-root callers they build a private
 * database from smb.conf. They store packed records either unconditionally or only under a key not
 * yet present.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "kestbdbopen.hpp"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestshared.hpp"
#include "share_internal.h"

namespace kest::sdk::share {

// Keys are the name upper-cased as UTF-8, so "Photo" and "PHOTO" name the same record; a null or
// empty name is invalid.
std::optional<std::string> share_key(const char *name) {
    if (!name || !*name) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return std::nullopt;
    }
    char key[kKeyBuf];
    const int n = KLIBCUnicodeUTF8StrUpper(name, key, sizeof key);
    if (n < 0) return std::nullopt;
    // A negative n is the conversion's own failure; it returns without setting another error.
    if (n > kKeyMax) {
        // Longer than any key may be: refused before it is used as one.
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return std::nullopt;
    }
    return std::string(key, static_cast<std::size_t>(n));
}

bool root_owned_file(const struct stat &st) { return kest::root_only_single_file(st); }

KLIB_BDB *open_db(const char *path, bool create) {
    // Without create, root gets read-write and every other user read-only; create asks for
    // read-write with O_CREAT whoever calls.
    const int flags = create ? (O_RDWR | O_CREAT) : (::geteuid() == 0 ? O_RDWR : O_RDONLY);
    return kestcore_bdb_open_owned(path, flags, 0, kDbMode);
}

int open_private(KEST_SHARE_DB **ppDb) {
    // A directory of this process's own, so nobody can plant or read the
    // file; it is unlinked once open and goes with the handle.
    char dir[] = "/tmp/.kestshare.XXXXXX";
    // mkdtemp fills in the X's and makes the directory with mode 0700.
    if (!::mkdtemp(dir)) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const std::string path = std::string(dir) + "/db";
    auto *db = static_cast<KEST_SHARE_DB *>(kest::core::mem_calloc(1, sizeof(KEST_SHARE_DB)));
    int rc = -1;
    if (!db) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    } else if (!(db->pDb = kestcore_bdb_open_owned(path.c_str(), O_RDWR | O_CREAT, 0, 0600))) {
        KEST_LOG_ERR("KLIBCBdbOpen [%s] failed. kesterr=0x%04X", path.c_str(), static_cast<unsigned>(KLIBCErrorGet()));
    } else if (KLIBCBdbDeprecatedSet(db->pDb, 0) == 0) {
        UniqueFile conf(std::fopen(KEST_SHARE_SMB_CONF, "re"));
        if (!conf)
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        else if (KESTShareDBBuild(conf.get(), db) == 0)
            rc = 1;
    }
    ::unlink(path.c_str());
    ::rmdir(dir);
    // The file is already unlinked here; on success the open handle is all that keeps the data.
    if (rc != 1) {
        if (db) KESTShareDBClose(db);
        return -1;
    }
    // The caller's old handle is closed only once the new one is built, so a failure leaves *ppDb
    // as it was.
    if (*ppDb) KESTShareDBClose(*ppDb);
    *ppDb = db;
    return 1;
}

int store(KEST_SHARE_DB *db, const std::string &key, const KESTSHARE *share) {
    void *packed = KESTShareDBPack(share);
    // The stored length is cbAlloc + 4, and a failed pack counts as a failed store.
    const int rc = packed && KLIBCBdbSet(db->pDb, key.c_str(), key.size() + 1, packed,
                                         static_cast<std::size_t>(share->cbAlloc) + 4) == 0
                       ? 0
                       : -1;
    KLIBCBdbFree(packed);
    return rc;
}

int store_new(KEST_SHARE_DB *db, const std::string &key, const KESTSHARE *share) {
    void *value = nullptr;
    std::size_t len = 0;
    int rc = -1;
    // An existing key fails with KLIB_ERR_SHARE_INVALID. Only a not-found lookup lets the store
    // run; any other lookup error returns -1 without storing.
    if (KLIBCBdbGet(db->pDb, key.c_str(), key.size() + 1, &value, &len) == 0)
        KEST_SET_ERROR(KLIB_ERR_SHARE_INVALID);
    else if (KLIBCErrorGet() == KLIB_ERR_NOT_FOUND)
        rc = 0;
    KLIBCBdbFree(value);
    return rc == 0 ? store(db, key, share) : rc;
}
}  // namespace kest::sdk::share
