// What the database operations share: the library's interface, the marker
// keys, the value scrambler, errno mapping and the growable result buffers.
#pragma once

#include <db_185.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bdb/bdb_errlog.h"
#include "internal.h"

namespace kest::core {

// Marker keys. Their stored lengths are part of the format: the sync time's
// key goes without its NUL, the others with it.
inline constexpr char kBdbKeySyncTime[] = "#KEST@SYNC@TIME";
inline constexpr std::size_t kBdbKeySyncTimeLen = 15;
inline constexpr char kBdbKeyFileSyncTime[] = "#KEST@SYNC@TIME@";  // followed by the path
inline constexpr std::size_t kBdbFileKeyMax = 256;                   // with the NUL
inline constexpr char kBdbKeyDeprecated[] = "#KEST@DEPRECATED";
inline constexpr std::size_t kBdbKeyDeprecatedLen = 17;
static_assert(sizeof kBdbKeySyncTime - 1 == kBdbKeySyncTimeLen);
static_assert(sizeof kBdbKeyDeprecated == kBdbKeyDeprecatedLen);

// Closes a handle that bdb_open_with opened (its messages still go to the
// log while it closes). The close's result, errno kept.
inline int bdb_db_close(DB *db) {
    void *kept = bdb_errors_kept(db->internal);
    const int rc = db->close(db);
    const int err = errno;
    bdb_errors_free(kept);
    errno = err;
    return rc;
}

inline bool bdb_marker_key(const void *key, std::size_t len) {
    return len > 0 && *static_cast<const char *>(key) == '#';
}

// Scrambles (and, being its own inverse, unscrambles) cbIn bytes into out,
// which holds cbOut >= cbIn bytes and is zeroed first. 0, or -1 without a
// code when out is too short or the scrambler cannot be set up.
int KLIBCBdbDbtEncode(const void *in, std::size_t cbIn, void *out, std::size_t cbOut);

// The scrambler's built-in key text, salt and initial seed (build settings).
struct BdbScramblerSettings {
    const char *key;
    const char *salt;
    long seed;
};
BdbScramblerSettings bdb_scrambler_settings();

namespace test {
// Makes the scrambler use its portable code even where the processor offers
// a faster way (false: back to the best there is).
void bdb_scrambler_portable(bool on);
}  // namespace test

// The code of a failed database call from its errno: EIO and EINTR always
// have their own, ENOSPC and EROFS where the call's list has them; anything
// else gives `other`.
inline constexpr int kBdbMapNoSpace = 1;
inline constexpr int kBdbMapReadOnly = 2;
inline int bdb_error_code(int err, int other, int extra = 0) {
    switch (err) {
    case EIO: return KLIB_ERR_IO;
    case EINTR: return KLIB_ERR_INTERRUPTED;
    case ENOSPC:
        if (extra & kBdbMapNoSpace) return KLIB_ERR_NO_SPACE;
        break;
    case EROFS:
        if (extra & kBdbMapReadOnly) return KLIB_ERR_READ_ONLY_FS;
        break;
    default: break;
    }
    return other;
}

// Makes the caller's growable buffer hold `need` bytes (at least one, so an
// empty record still gets a buffer). A buffer whose recorded size is 0 (it
// last held an empty record) is grown all the same. 0, or -1 with the code
// set.
inline int bdb_reserve(void **ppBuf, std::size_t *pcbBuf, std::size_t need) {
    if (need == 0) need = 1;
    if (*ppBuf && *pcbBuf == 0) {
        void *p = KLIBCReallocOrFree(*ppBuf, need);
        if (!p) {
            *ppBuf = nullptr;
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *ppBuf = p;
        *pcbBuf = need;
        return 0;
    }
    return KLIBCCheckAndRealloc(ppBuf, pcbBuf, need);
}

}  // namespace kest::core

namespace kest::core {
// The code of a failed open from its errno.
int bdb_open_code(int err);
// A name in a folder others write, and the status of the file it named
// when checked: a file found no database there is removed only while the
// name still names it.
struct BdbHeldName {
    int dir;
    const char *name;
    struct stat st;
};
// KLIBCBdbOpen's body: dbopen with `mode`, and the chmod to 0666 as root
// only when worldMode is set (the share database's files). The account
// databases open through kestcore_bdb_open_owned instead.
// shown: the name its log lines give (szPath when null); at: where szPath
// (a descriptor's name) stands, for the removal of a file of no format.
KLIB_BDB *bdb_open_with(const char *szPath, int flags, int duplicates, mode_t mode, bool worldMode,
                        const char *shown = nullptr, const BdbHeldName *at = nullptr);
// The file a handle reaches by its descriptor's name: fd is kept open, the
// handle's own, until bdb_release_file closes it (KLIBCBdbClose does, after
// the library's last use of the name).
void bdb_hold_file(const KLIB_BDB *db, int fd);
void bdb_release_file(const KLIB_BDB *db);
}  // namespace kest::core
