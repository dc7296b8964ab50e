/*
 * Turns one smb.conf section, given as its key/value hash, into a share record made by
 * KESTShareAlloc. The user lists are expanded through the group and user databases. When this
 * thread's build in progress holds those databases they are borrowed; otherwise they are opened
 * here and closed on return. The access type, browseability, attributes, encryption mode, index
 * and recycle flags and FTP restrictions are then derived from the section's values.
 */
#include <cstring>

#include "kestguard.hpp"
#include "kestmem.hpp"
#include "kestuser.h"
#include "share_build_internal.h"
#include "share_internal.h"

namespace {

const char *value_of(const KLIB_SZ_HASH *hash, const char *key) { return KLIBCSzHashGetValue(hash, key); }

bool is(const KLIB_SZ_HASH *hash, const char *key, const char *value) {
    const char *v = value_of(hash, key);
    return v && std::strcmp(v, value) == 0;
}

// Closes the databases only when it opened them; databases borrowed from the build stay open for
// its later sections.
struct Dbs {
    KEST_GROUP_DB *groups = nullptr;
    KEST_USER_DB *users = nullptr;
    bool owned = true;
    ~Dbs() {
        if (!owned) return;
        KESTGroupDBClose(groups);
        KESTUserDBClose(users);
    }
};

KESTSHARE *alloc_from_conf(const char *szSection, const KLIB_SZ_HASH *pHash) {
    if (!szSection || !pHash || pHash->nItems < 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    Dbs dbs;
    const auto *build = kest::sdk::share::build_accounts();
    if (build && build->groups && build->users) {
        dbs.groups = build->groups;
        dbs.users = build->users;
        dbs.owned = false;
    } else {
        dbs.groups = KESTGroupDBOpen();
        // The user database is opened only after the group database is open, so a failed first
        // open leaves both null and the check below fails.
        dbs.users = dbs.groups ? KESTUserDBOpen() : nullptr;
    }
    if (!dbs.groups || !dbs.users) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return nullptr;
    }
    const char *lists[3] = {value_of(pHash, "invalid users"), value_of(pHash, "write list"),
                            value_of(pHash, "read list")};
    // A "forbidden" key, when present, replaces "invalid users" as the first list.
    if (const char *forbidden = value_of(pHash, "forbidden")) lists[0] = forbidden;
    std::string expanded[3];
    for (int i = 0; i < 3; ++i) {
        char *buf = nullptr;
        std::size_t cb = 0;
        const std::string names = kest::sdk::share::list_from_conf(lists[i]);
        // A list that is absent or fails to expand leaves its string empty, so the record gets an
        // empty field there; any returned buffer is copied before it is freed.
        if (lists[i] && KESTUserGetValidUserList2(names.c_str(), &buf, &cb, dbs.groups, dbs.users) == 0 && buf) {
            expanded[i] = buf;
        } else {
            KEST_LOG(LOG_NOTICE, "KESTUserGetValidUserList2 error. sz[%d]=[%s]", i + 3, lists[i] ? lists[i] : "NULL");
        }
        kest::core::mem_free(buf);
    }
    KESTSHARE t{};
    t.szName = const_cast<char *>(szSection);
    t.szComment = const_cast<char *>(value_of(pHash, "comment"));
    t.szPath = const_cast<char *>(value_of(pHash, "path"));
    // These pointers refer to locals; KESTShareAlloc copies every string into its own block, so
    // they need not outlive this call.
    t.szInvalidUsers = expanded[0].data();
    t.szWriteList = expanded[1].data();
    t.szReadList = expanded[2].data();
    static const int kByList[3] = {KEST_SHARE_FTYPE_NA, KEST_SHARE_FTYPE_RW, KEST_SHARE_FTYPE_RO};
    t.fType = 0;
    // The first list whose expansion contains "@users" decides the type. For example, "@users" in
    // the write list but not in invalid users gives RW. When no list contains it, "guest ok" and
    // "writeable" decide.
    for (int i = 0; i < 3 && !t.fType; ++i)
        if (expanded[i].find("@users") != std::string::npos) t.fType = kByList[i];
    if (!t.fType) {
        const char *guest = value_of(pHash, "guest ok");
        const char *write = value_of(pHash, "writeable");
        const int f = guest && write ? ShareFTypeGetFromConf(guest, write) : -1;
        // A missing key or a combination that ShareFTypeGetFromConf rejects is logged and falls
        // back to read-only.
        if (f < 0) {
            const int e = errno;
            KEST_LOG_ERR("errno=%d unknown error!! guest ok = %s, writeable = %s", e, guest ? guest : "NULL",
                         write ? write : "NULL");
            t.fType = KEST_SHARE_FTYPE_RO;
        } else {
            t.fType = f;
        }
    }
    t.browseable = is(pHash, "browseable", "no") ? 0 : 1;
    // During a build the default attributes come from default_attr with the build's
    // support_usb_volume flag; otherwise they come from KESTShareDefaultAttrGet.
    t.attr = build ? kest::sdk::share::default_attr(szSection, build->usb_volume) : KESTShareDefaultAttrGet(szSection);
    t.lenEncKey = 32;
    if (!(t.attr & KEST_SHARE_ATTR_SERVICE)) {
        // Encryption keys are read only for shares without the service attribute. Each recognised
        // value sets bit 0x2, while "show" and "no" also set 0x1, and each overrides browseable:
        // "hide" gives 0x2 with browseable 0. An unrecognised value sets no bit, yet autodecrypt
        // and lenEncKey still apply.
        if (const char *enc = value_of(pHash, "encryption")) {
            if (std::strcmp(enc, "yes") == 0) {
                t.attr |= 0x2;
                t.browseable = 1;
            } else if (std::strcmp(enc, "hide") == 0) {
                t.attr |= 0x2;
                t.browseable = 0;
            } else if (std::strcmp(enc, "show") == 0) {
                t.attr |= 0x3;
                t.browseable = 1;
            } else if (std::strcmp(enc, "no") == 0) {
                t.attr |= 0x3;
                t.browseable = 0;
            }
            if (is(pHash, "autodecrypt", "yes")) t.attr |= KEST_SHARE_ATTR_AUTODECRYPT;
            if (is(pHash, "lenEncKey", "16")) t.lenEncKey = 16;
        }
    }
    static const struct {
        const char *key;
        uint32_t bit;
    } kBits[] = {{"fileindex", KEST_SHARE_ATTR_FILEINDEX},
                 {"mediaindex", KEST_SHARE_ATTR_MEDIAINDEX},
                 {"edit kestacl", KEST_SHARE_ATTR_EDIT_ACL},
                 {"enable recycle bin", KEST_SHARE_ATTR_RECYCLE},
                 {"recycle bin admin only", KEST_SHARE_ATTR_RECYCLE_ADMIN},
                 {"hide unreadable", KEST_SHARE_ATTR_HIDE_UNREAD}};
    // Each flag is set only when its key's value is exactly "yes".
    for (const auto &b : kBits)
        if (is(pHash, b.key, "yes")) t.attr |= b.bit;
    t.ftpDisable = (is(pHash, "ftp disable list", "yes") ? KEST_SHARE_FTP_NO_LIST : 0) |
                   (is(pHash, "ftp disable modify", "yes") ? KEST_SHARE_FTP_NO_MODIFY : 0) |
                   (is(pHash, "ftp disable download", "yes") ? KEST_SHARE_FTP_NO_DOWNLOAD : 0);
    return KESTShareAlloc(&t);
}

}  // namespace

namespace kest::sdk::share {

// There is one pointer per thread. A build on this thread points it at its own databases for its
// duration and then restores the previous value, so a conversion with no build in progress sees
// null.
BuildAccounts *&build_accounts() {
    thread_local BuildAccounts *current = nullptr;
    return current;
}

}  // namespace kest::sdk::share

extern "C" KESTSHARE *ShareAllocFromConf(const char *szSection, const KLIB_SZ_HASH *pHash) noexcept {
    return KEST_GUARDED(nullptr, alloc_from_conf(szSection, pHash));
}
