/*
 * Fills a new group database. groups_build reads /etc/group into the name and id files. Next comes
 * the next-id record, then the domain and LDAP group lists when they apply, then the description
 * file. Last, each handle is stamped with the modification time of its source file. Domain and
 * LDAP failures are logged and passed to domain_step_event without failing the build. Every other
 * step ends the build at once through KEST_STEP, so a build that stops early never reaches the
 * stamping.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "kestguard.hpp"
#include "kestmem.hpp"
#include "user_internal.h"

namespace {

using namespace kest::sdk::user;

// Each line must be "name:pw:gid:members"; comment lines and lines with fewer than three colons
// are skipped. The name file maps the upper-cased name to the first three fields plus the member
// list as KESTUserGetValidUserList2 returns it. The id file maps id_key(gid) to that upper-cased
// name. Keys and values are stored with their NUL counted.
int groups_build(KLIB_BDB *name, KLIB_BDB *id) {
    KEST_CHECK_PTR(name, -1);
    KEST_CHECK_PTR(id, -1);
    std::FILE *f = std::fopen(KEST_GROUP_FILE, "re");
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    LineReader lines(f);
    KEST_USER_DB *users = KESTUserDBOpen();
    if (!users) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // One growable buffer is reused for the member list of every line and freed once after the
    // loop.
    char *members = nullptr;
    std::size_t cbMembers = 0;
    int rc = 0;
    std::string_view line;
    while (rc == 0 && lines.next(line)) {
        if (!line.empty() && line[0] == '#') continue;
        const auto c1 = line.find(':');
        if (c1 == std::string_view::npos) continue;
        const auto c2 = line.find(':', c1 + 1);
        // c3 is searched only when c2 was found; otherwise it stays npos and the line is skipped.
        const auto c3 = c2 == std::string_view::npos ? c2 : line.find(':', c2 + 1);
        if (c3 == std::string_view::npos) continue;
        const std::string group(line.substr(0, c1));
        auto key = upper(group.c_str(), 129);
        auto gid = decimal_field(line.substr(c2 + 1, c3 - c2 - 1));
        // A bad name or gid ends the whole build instead of skipping the line. The error is set
        // here only for the gid; for the name, any error is left as upper set it.
        if (!key || !gid) {
            if (!gid) KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            rc = -1;
            break;
        }
        const std::string list(line.substr(c3 + 1));
        if (KESTUserGetValidUserList2(list.c_str(), &members, &cbMembers, nullptr, users) != 0) {
            rc = -1;
            break;
        }
        // The value keeps the name's original case, so "staff:x:100:..." is stored under the key
        // "STAFF".
        const std::string value = std::string(line.substr(0, c3)) + ":" + members;
        const std::string idk = id_key(static_cast<unsigned>(*gid));
        // The id entry is written only after the name entry succeeded.
        if (KLIBCBdbSet(name, key->c_str(), key->size() + 1, value.c_str(), value.size() + 1) != 0 ||
            KLIBCBdbSet(id, idk.c_str(), idk.size() + 1, key->c_str(), key->size() + 1) != 0)
            rc = -1;
    }
    kest::core::mem_free(members);
    KESTUserDBClose(users);
    return rc;
}

// Records each source's st_mtime, cut to int32, on its handle; pId and pName both take /etc/group.
// The first stat or set failure stops the loop, and later handles stay unstamped.
int conf_sync_time_set(KEST_GROUP_DB *db) {
    KEST_CHECK_PTR(db->pName, -1);
    KEST_CHECK_PTR(db->pId, -1);
    KEST_CHECK_PTR(db->pDesc, -1);
    const struct {
        KLIB_BDB *h;
        const char *source;
    } times[] = {{db->pId, KEST_GROUP_FILE}, {db->pName, KEST_GROUP_FILE}, {db->pDesc, KEST_GROUP_DESC_FILE}};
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

// Runs one build step. When the step returns nonzero, this logs the current error code and returns
// -1 from the enclosing function.
#define KEST_STEP(call, name)                                                                              \
    do {                                                                                                    \
        if ((call) != 0) {                                                                                  \
            KEST_LOG_ERR(name "() failed! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));        \
            return -1;                                                                                      \
        }                                                                                                   \
    } while (0)

int group_db_build(KEST_GROUP_DB *db) {
    KEST_CHECK_PTR(db, -1);
    KEST_STEP(groups_build(db->pName, db->pId), "GroupDBGroupBuild");
    KEST_STEP(db_next_id_build(db->pId, KEST_GROUP_FILE, "_@GID__INDEX@_", 65536, 95536, kCurrentGidKey),
              "GroupDBNextGidBuild");
    if (domain_member() &&
        db_list_build(db->pName, KEST_DOMAIN_GROUP_LIST, 256, ":x:-1:", "domain group build nothing") != 0) {
        KEST_LOG_ERR("GroupDBDomainBuild() failed! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
        domain_step_event();
    }
    // The LDAP list is built only when /etc/kestinfo.conf has ldapbinded set to yes, that is, when
    // the check returns 1.
    if (KLIBCFileCheckKeyValue("/etc/kestinfo.conf", "ldapbinded", "yes", 0) == 1 &&
        db_list_build(db->pName, KEST_LDAP_GROUP_LIST, 256, ":x:-1:", "ldap group build nothing") != 0) {
        KEST_LOG_ERR("GroupDBLDAPBuild() failed! " KEST_ERR_FMT, KEST_ERR_ARGS);
        domain_step_event();
    }
    KEST_STEP(db_get_line_build(db->pDesc, KEST_GROUP_DESC_FILE, 128, "group"), "GroupDBDescBuild");
    KEST_STEP(conf_sync_time_set(db), "GroupDbConfSyncTimeSet");
    return 0;
}

}  // namespace

extern "C" int KESTGroupDBBuild(KEST_GROUP_DB *pDb) noexcept { return KEST_GUARDED(-1, group_db_build(pDb)); }
