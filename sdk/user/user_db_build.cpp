/*
 * Rebuilds every table of a user database set from its text sources, with root privileges held by
 * RootScope. passwd fills the name and uid tables, and the next uid is derived next. Domain and
 * LDAP names are added when configured. Shadow, misc and smbpasswd lines come next, followed by
 * the application privileges. Finally each table is stamped with the modification time of its
 * source. Most steps stop the build with -1. A failed domain or LDAP step is only logged and
 * raises an event. KESTUserDBBuild exposes the build to C callers through KEST_GUARDED.
 */
#include <sys/stat.h>

#include <cerrno>

#include "kestguard.hpp"
#include "user_internal.h"

namespace {

using namespace kest::sdk::user;

constexpr int kKeySize = 492;

// Lines with fewer than three ':' are skipped, but a uid that is not decimal aborts the whole
// build. For "alice:x:1001:...", c1=5, c2=7, c3=12 and the uid field is "1001". The name table
// maps upper(name) to the whole line, and the uid table maps id_key(uid) to upper(name).
int passwd_build(KLIB_BDB *name, KLIB_BDB *uid) {
    KEST_CHECK_PTR(name, -1);
    KEST_CHECK_PTR(uid, -1);
    std::FILE *f = std::fopen(KEST_PASSWD_FILE, "re");
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    LineReader lines(f);
    std::string_view line;
    while (lines.next(line)) {
        if (!line.empty() && line[0] == '#') continue;
        // Name, password and uid must each be closed by ':'.
        const auto c1 = line.find(':');
        // Once a find returns npos, the later finds are skipped and npos is passed on.
        const auto c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        const auto c3 = c2 == std::string_view::npos ? c2 : line.find(':', c2 + 1);
        if (c3 == std::string_view::npos) continue;
        const std::string user(line.substr(0, c1));
        auto id = decimal_field(line.substr(c2 + 1, c3 - c2 - 1));
        if (!id) {
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            return -1;
        }
        auto key = upper(user.c_str(), kKeySize);
        if (!key) return -1;
        const std::string value(line);
        if (KLIBCBdbSet(name, key->c_str(), key->size() + 1, value.c_str(), value.size() + 1) != 0) return -1;
        const std::string idk = id_key(static_cast<unsigned>(*id));
        if (KLIBCBdbSet(uid, idk.c_str(), idk.size() + 1, key->c_str(), key->size() + 1) != 0) return -1;
    }
    return 0;
}

// The first field is the key. Each later field is colon-decoded, pushed to a list, sorted bytewise
// and stored as a list. If a field fails to decode, that line's list is not stored and rc stays 0,
// so the build goes on.
int app_priv_build(KLIB_BDB *h) {
    KEST_CHECK_PTR(h, -1);
    std::FILE *f = std::fopen(KEST_APP_PRIV_FILE, "re");
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    LineReader lines(f);
    std::string_view line;
    while (lines.next(line)) {
        if (!line.empty() && line[0] == '#') continue;
        auto fields = split_fields(line);
        const std::string key(fields[0]);
        KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
        if (!list) return -1;
        bool whole = true;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const std::string field(fields[i]);
            // The output buffer is one byte larger than the field, and the returned length n trims
            // it.
            std::string decoded(field.size() + 1, '\0');
            const int n = KLIBCStrDecodeColon(field.c_str(), decoded.data(), static_cast<int>(decoded.size()));
            if (n < 0) {
                whole = false;
                break;
            }
            decoded.resize(static_cast<std::size_t>(n));
            if (KLIBCSzListPush(&list, decoded.c_str()) < 0) {
                KLIBCSzListFree(list);
                return -1;
            }
        }
        int rc = 0;
        if (whole) {
            rc = KLIBCSzListSort(list, KLIB_SZ_LIST_SORT_BYTE);
            if (rc == 0) rc = KLIBCListDBStore(h, key.c_str(), list, 0);
        }
        KLIBCSzListFree(list);
        if (rc != 0) return -1;
    }
    return 0;
}

// All six slots must be set. pName and pUid both take the passwd file's mtime, truncated to int32.
// A failed stat logs errno and stops at that table.
int conf_sync_time_set(KEST_USER_DB *db) {
    for (int i = 0; i < 6; ++i) KEST_CHECK_ARG(slot(*db, i) != nullptr, -1);
    const struct {
        KLIB_BDB *h;
        const char *source;
    } times[] = {{db->pName, KEST_PASSWD_FILE},    {db->pUid, KEST_PASSWD_FILE},
                 {db->pShadow, KEST_SHADOW_FILE},  {db->pMisc, KEST_USER_CONF_FILE},
                 {db->pSmb, KEST_SMBPASSWD_FILE},  {db->pAppPrivilege, KEST_APP_PRIV_FILE}};
    for (const auto &t : times) {
        struct stat st {};
        if (::stat(t.source, &st) != 0) {
            const int e = errno;
            KEST_LOG_ERR("stat [%s] failed!! errno=%d/%m", t.source, e);
            KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
            return -1;
        }
        if (KLIBCBdbConfSyncTimeSet(t.h, static_cast<int32_t>(st.st_mtime)) != 0) return -1;
    }
    return 0;
}

// On a nonzero result this logs the step name with the library error code and returns -1 from the
// enclosing function.
#define KEST_STEP(call, name)                                                                              \
    do {                                                                                                    \
        if ((call) != 0) {                                                                                  \
            KEST_LOG_ERR(name "() failed! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));        \
            return -1;                                                                                      \
        }                                                                                                   \
    } while (0)

int user_db_build(KEST_USER_DB *db) {
    KEST_CHECK_PTR(db, -1);
    RootScope root(KEST_SRC, __LINE__);
    KEST_STEP(passwd_build(db->pName, db->pUid), "UserDBPasswdBuild");
    // This must follow passwd_build, because the fallback reads the last key of the freshly filled
    // uid table.
    KEST_STEP(db_next_id_build(db->pUid, KEST_USER_CONF_FILE, "_@UID__INDEX@_", 1024, 5120, kCurrentUidKey),
              "UserDBNextUidBuild");
    // This runs only on a domain member. A failure is logged and raises the event, but the build
    // continues.
    if (domain_member() &&
        db_list_build(db->pName, KEST_DOMAIN_USER_LIST, 984, ":x:-1:-1:::", "domain user build nothing") != 0) {
        KEST_LOG_ERR("UserDBDomainBuild() failed! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
        domain_step_event();
    }
    // This runs only when ldapbinded is "yes" in /etc/kestinfo.conf, which is reported as 1.
    if (KLIBCFileCheckKeyValue("/etc/kestinfo.conf", "ldapbinded", "yes", 0) == 1 &&
        db_list_build(db->pName, KEST_LDAP_USER_LIST, 984, ":x:-1:-1:::", "LDAP user build nothing") != 0) {
        KEST_LOG_ERR("UserDBLDAPBuild() failed! KestErr=" KEST_ERR_FMT, KEST_ERR_ARGS);
        domain_step_event();
    }
    KEST_STEP(db_get_line_build(db->pShadow, KEST_SHADOW_FILE, kKeySize, "user"), "UserDBGetLineBuild");
    KEST_STEP(db_get_line_build(db->pMisc, KEST_USER_CONF_FILE, kKeySize, "user"), "UserDBGetLineBuild");
    KEST_STEP(db_get_line_build(db->pSmb, KEST_SMBPASSWD_FILE, kKeySize, "user"), "UserDBGetLineBuild");
    KEST_STEP(app_priv_build(db->pAppPrivilege), "UserDBAppPrivBuild");
    // This comes last, so every table has been written before its sync time is recorded.
    KEST_STEP(conf_sync_time_set(db), "UserDbConfSyncTimeSet");
    return 0;
}

}  // namespace

// -1 is the fallback result given to KEST_GUARDED.
extern "C" int KESTUserDBBuild(KEST_USER_DB *pDb) noexcept { return KEST_GUARDED(-1, user_db_build(pDb)); }
