#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "share_internal.h"

namespace {

using namespace kest::sdk::share;

const char *yes_no(bool b) { return b ? "yes" : "no"; }

// "%s%s": the list and a ',' when it is not empty.
const char *sep(const char *list) { return *list ? "," : ""; }

bool reserved_dump(std::FILE *f, const void *value, std::size_t len) {
    KLIB_SZ_LIST *list = KLIBCListDBUnpack(value, static_cast<int>(len));
    if (!list) {
        const int e = errno;
        KEST_LOG_ERR("errno=%d KLIBCListDBUnpack() failed!!", e);
        return false;
    }
    bool ok = list->nItem >= 1;
    if (ok) {
        std::fprintf(f, "[%s]\n", KLIBCSzListGet(list, 0));
        for (int i = 1; i < list->nItem; ++i) std::fprintf(f, "\t%s\n", KLIBCSzListGet(list, i));
    }
    KLIBCSzListFree(list);
    return ok;
}

// A section the build could not take: its lines as they were.
bool verbatim_dump(std::FILE *f, const void *value, std::size_t len) {
    KLIB_SZ_LIST *list = KLIBCListDBUnpack(value, static_cast<int>(len));
    if (!list) {
        const int e = errno;
        KEST_LOG_ERR("errno=%d KLIBCListDBUnpack() failed!!", e);
        return false;
    }
    for (int i = 0; i < list->nItem; ++i) std::fprintf(f, "%s\n", KLIBCSzListGet(list, i));
    KLIBCSzListFree(list);
    return true;
}

bool general_dump(std::FILE *f, const KESTSHARE *s) {
    char guest[8], write[8];
    if (ShareFTypeSetToConf(s->fType, guest, write, sizeof guest, sizeof write) != 0) {
        KEST_LOG_ERR("ShareFTypeSetToConf() failed! kesterror=0x%04X, session[%s], fType=%d",
                     static_cast<unsigned>(KLIBCErrorGet()), s->szName, s->fType);
        return false;
    }
    std::string merged;
    if (*s->szReadList && *s->szWriteList)
        merged = std::string(s->szReadList) + "," + s->szWriteList;
    else
        merged = *s->szReadList ? s->szReadList : s->szWriteList;
    if (RemoveSameUsers(merged.data()) < 0) {
        KEST_LOG_ERR("RemoveSameUsers() failed! kesterr=0x%04X, szUserList=[%s]", static_cast<unsigned>(KLIBCErrorGet()),
                     merged.c_str());
        return false;
    }
    merged.resize(std::strlen(merged.c_str()));
    const std::string invalid = list_to_conf(s->szInvalidUsers);
    const std::string valid = list_to_conf(merged.c_str());
    const std::string reads = list_to_conf(s->szReadList);
    const std::string writes = list_to_conf(s->szWriteList);
    const uint32_t a = s->attr;
    std::fprintf(f, "[%s]\n", s->szName);
    if (a & KEST_SHARE_ATTR_FORBIDDEN) {
        std::fprintf(f, "\tforbidden=nobody,%s%snobody\n", invalid.c_str(), sep(invalid.c_str()));
        std::fprintf(f, "\tinvalid users=nobody,@%s,nobody\n", "users");
    } else {
        std::fprintf(f, "\tinvalid users=nobody,%s%snobody\n", invalid.c_str(), sep(invalid.c_str()));
    }
    std::fprintf(f, "\tvalid users=nobody,%s%snobody\n", valid.c_str(), sep(valid.c_str()));
    std::fprintf(f, "\tcomment=\"%s\"\n", s->szComment);
    std::fprintf(f, "\tpath=%s\n", s->szPath);
    std::fprintf(f, "\tguest ok=%s\n", guest);
    const bool encrypted = a & KEST_SHARE_ATTR_ENCRYPTED;
    if (encrypted && (a & KEST_SHARE_ATTR_LOCKED)) {
        std::fprintf(f, "\tbrowseable=no\n");
        std::fprintf(f, "\tencryption=%s\n", s->browseable ? "show" : "no");
    } else if (encrypted) {
        std::fprintf(f, "\tbrowseable=%s\n", yes_no(s->browseable));
        std::fprintf(f, "\tencryption=%s\n", s->browseable ? "yes" : "hide");
    }
    if (encrypted && (a & KEST_SHARE_ATTR_AUTODECRYPT)) std::fprintf(f, "\tautodecrypt=yes\n");
    if (encrypted) std::fprintf(f, "\tlenEncKey=%d\n", s->lenEncKey == 16 ? 16 : 32);
    if (!encrypted) std::fprintf(f, "\tbrowseable=%s\n", yes_no(s->browseable));
    std::fprintf(f, "\tfileindex=%s\n", yes_no(a & KEST_SHARE_ATTR_FILEINDEX));
    std::fprintf(f, "\tmediaindex=%s\n", yes_no(a & KEST_SHARE_ATTR_MEDIAINDEX));
    std::fprintf(f, "\tedit kestacl=%s\n", yes_no(a & KEST_SHARE_ATTR_EDIT_ACL));
    std::fprintf(f, "\tenable recycle bin=%s\n", yes_no(a & KEST_SHARE_ATTR_RECYCLE));
    std::fprintf(f, "\trecycle bin admin only=%s\n", yes_no(a & KEST_SHARE_ATTR_RECYCLE_ADMIN));
    std::fprintf(f, "\thide unreadable=%s\n", yes_no(a & KEST_SHARE_ATTR_HIDE_UNREAD));
    std::fprintf(f, "\tftp disable list=%s\n", yes_no(s->ftpDisable & KEST_SHARE_FTP_NO_LIST));
    std::fprintf(f, "\tftp disable modify=%s\n", yes_no(s->ftpDisable & KEST_SHARE_FTP_NO_MODIFY));
    std::fprintf(f, "\tftp disable download=%s\n", yes_no(s->ftpDisable & KEST_SHARE_FTP_NO_DOWNLOAD));
    std::fprintf(f, "\tread list=nobody,%s%snobody\n", reads.c_str(), sep(reads.c_str()));
    std::fprintf(f, "\twrite list=nobody,%s%snobody\n", writes.c_str(), sep(writes.c_str()));
    std::fprintf(f, "\twriteable=%s\n", write);
    return true;
}

// Every record in key order onto f; true when the walk reached the end.
bool walk(KLIB_BDB *db, std::FILE *f) {
    if (KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_FIRST) != 0) {
        KEST_LOG_ERR("KLIBCBdbCursorSetType() failed, kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
        return false;
    }
    void *key = nullptr, *value = nullptr;
    std::size_t klen = 0, vlen = 0;
    KESTSHARE *share = nullptr;
    bool ok = true;
    while (ok && KLIBCBdbCursorGet(db, 0, &key, &klen, &value, &vlen) == 0) {
        KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_NEXT);
        if (!key || klen == 0) {
            KEST_LOG(LOG_WARNING, "KLIBCBdbCursorGet() get a NULL key!");
            continue;
        }
        const std::string k(static_cast<const char *>(key), strnlen(static_cast<const char *>(key), klen));
        if (k[0] == '#') {
            if (k.compare(0, sizeof kKeptPrefix - 1, kKeptPrefix) == 0) {
                ok = verbatim_dump(f, value, vlen);
                if (!ok)
                    KEST_LOG_ERR("ReservedSectionDump() failed! key=%s, kesterr=0x%04X", k.c_str(),
                                 static_cast<unsigned>(KLIBCErrorGet()));
            } else if (KESTShareSectionTypeGet(k.c_str() + 1) == 1) {
                ok = reserved_dump(f, value, vlen);
                if (!ok)
                    KEST_LOG_ERR("ReservedSectionDump() failed! key=%s, kesterr=0x%04X", k.c_str(),
                                 static_cast<unsigned>(KLIBCErrorGet()));
            }
            continue;
        }
        if (unpack_checked(value, vlen, &share) != 0) {
            KEST_LOG_ERR("KESTShareDBUnPack() failed!! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
            ok = false;
        } else if (!general_dump(f, share)) {
            KEST_LOG_ERR("GeneralSectionDump() failed!! key=%s, kesterr=0x%04X", k.c_str(),
                         static_cast<unsigned>(KLIBCErrorGet()));
            ok = false;
        }
    }
    if (ok && KLIBCErrorGet() != KLIB_ERR_DB_NO_MORE) ok = false;
    KESTShareFree(share);
    KLIBCBdbFree(key);
    KLIBCBdbFree(value);
    return ok;
}

// Whether the smb.conf a dump replaces (null: none) is still the file the
// database was built from or last dumped to (its stamp as saved before
// this dump's own): written back over anything else, the database would
// undo what another writer put there (an editor, the domain join's
// [global]), or a whole share a build never saw.
bool conf_unchanged(const std::string &saved, const struct stat *now) {
    if (!now || conf_stamp_matches(saved, *now)) return true;
    KEST_LOG_ERR("[%s] changed since the share database was read from it, not dumped", KEST_SHARE_SMB_CONF);
    return false;
}

int dump(KEST_SHARE_DB *pDb) {
    if (!pDb || !pDb->pDb) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The stamp below is a change too: the shared file is never written in
    // place, or a kill while the library writes its pages back tears it.
    if (!writer_copy(pDb)) return -1;
    // The new file keeps smb.conf's owner and mode.
    struct stat target {};
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0644;
    if (::stat(KEST_SHARE_SMB_CONF, &target) == 0) {
        uid = target.st_uid;
        gid = target.st_gid;
        mode = target.st_mode & 07777;
    }
    kest::AtomicFile out;
    if (!out.open(KEST_SHARE_SMB_CONF).ok()) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (!walk(pDb->pDb, out.stream())) {
        out.discard();
        return -1;
    }
    if (std::fflush(out.stream()) != 0) {
        const int e = errno;
        KEST_LOG_ERR("fflush failed!! errno=%d/%m", e);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    // Checked on the shared database only (a file a caller opened by its
    // own path is dumped as asked), against the stamp as it was before the
    // one below, at the very rename.
    const bool checked = writer_copy_held(pDb);
    std::string saved;
    if (checked && !conf_stamp_saved(pDb->pDb, saved)) {
        out.discard();
        return -1;
    }
    // So that the database counts as current for the file about to be put
    // in place (the rename keeps its inode, size and times). A copy that
    // is not published after it stays stale for the new file, and the next
    // open rebuilds.
    struct stat written {};
    if (::fstat(::fileno(out.stream()), &written) != 0) {
        const int e = errno;
        KEST_LOG_ERR("stat() [%s] failed, errno=%d/%s", out.temp_path(), e, std::strerror(e));
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    if (KLIBCBdbConfSyncTimeSet(pDb->pDb, static_cast<int32_t>(written.st_mtime)) != 0 ||
        !conf_stamp_set(pDb->pDb, written)) {
        KEST_LOG_ERR("ShareDbConfSyncTimeSet() failed! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    // Synced before it is judged, and judged as it is replaced: an edit
    // made at any moment before is never undone.
    const kest::RewriteStatus st =
        out.commit_if(uid, gid, mode, [&](const struct stat *now) { return !checked || conf_unchanged(saved, now); });
    if (!st.replaced()) {
        const bool renameFailed = st.step == kest::RewriteStep::kRename && st.err != ESTALE;
        KEST_SET_ERROR(renameFailed ? KLIB_ERR_RENAME_FAILED : KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    if (writer_publish(pDb) != 0) return -1;
    return st.ok() ? 0 : -1;
}

}  // namespace

extern "C" int KESTShareDBDump(KEST_SHARE_DB *pDb) noexcept { return KEST_GUARDED(-1, dump(pDb)); }
