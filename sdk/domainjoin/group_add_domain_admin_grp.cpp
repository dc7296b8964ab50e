#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "domain_join_internal.h"
#include "kestcoreptr.hpp"
#include "kestdomainjoin.h"
#include "kestguard.hpp"
#include "kestuser.h"

namespace {

using namespace kest::sdk::domain;

constexpr std::size_t kValueMax = 1030;

// The name of the domain group whose SID is the domain's with rid
// appended.
bool group_of_rid(const char *sid, const char *rid, char *name, int size) {
    char full[515];
    std::snprintf(full, sizeof full, "%s-%s", sid, rid);
    if (KESTDomainNameGetBySid(full, name, size) != 0) {
        KEST_LOG(LOG_DEBUG, "KESTDomainNameGetBySid(%s) fail", full);
        return false;
    }
    return true;
}

// The domain's admin groups as smb.conf names them; false with the error
// state set.
bool admin_groups(const char *workgroup, std::string &value) {
    struct stat st {};
    char buf[kValueMax];
    if (::stat(kWinbinddPidFile, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Without winbind no SID resolves: the groups by their well-known
        // names.
        const int n = std::snprintf(buf, sizeof buf, "@%s\\%s,@%s\\%s", workgroup, "Enterprise Admins", workgroup,
                                    "Domain Admins");
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) {
            KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
            return false;
        }
        value = buf;
        return true;
    }
    char sid[256];
    const int found = KESTWinDomSidGet(sid, sizeof sid);
    if (found != 1) {
        // 0 (no member, Samba off) is an answer and sets nothing; -1 has set
        // its code. What the state held before says nothing of this call.
        if (found == 0) KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        KEST_LOG(LOG_DEBUG, "Fail to get domain sid" KEST_ERR_FMT, KEST_ERR_ARGS);
        return false;
    }
    char admins[515], enterprise[515];
    if (!group_of_rid(sid, "512", admins, sizeof admins) || !group_of_rid(sid, "519", enterprise, sizeof enterprise))
        return false;
    // Answers of the domain's tools: no line of their own in smb.conf.
    if (has_control(admins) || has_control(enterprise)) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return false;
    }
    const int n = std::snprintf(buf, sizeof buf, "@%s,@%s", admins, enterprise);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return false;
    }
    value = buf;
    return true;
}

int add_domain_admin_grp() {
    kest::HashPtr h(KLIBCSzHashAlloc(1024));
    if (!h) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KLIBCFileGetSection(KEST_SMB_CONF_FILE, "global", kest::inout(h)) < 0) {
        KEST_LOG_ERR("KLIBCFileGetSection(%s, %s) fail (%m)" KEST_ERR_FMT, KEST_SMB_CONF_FILE, "global",
                     KEST_ERR_ARGS);
        return -1;
    }
    const char *security = KLIBCSzHashGetValue(h.get(), "security");
    if (!security) {
        KEST_LOG_ERR("KLIBCFileGetSection(%s, %s) fail (%m)" KEST_ERR_FMT, KEST_SMB_CONF_FILE, "global",
                     KEST_ERR_ARGS);
        return -1;
    }
    std::string value;
    if (std::strcmp(security, "ads") == 0 || std::strcmp(security, "domain") == 0) {
        const char *workgroup = KLIBCSzHashGetValue(h.get(), "workgroup");
        if (!workgroup || !admin_groups(workgroup, value)) {
            if (!workgroup) KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
            KEST_LOG_ERR("KESTGroupGetDefaultDomainAdminGroup fail" KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
    }
    const bool added = KLIBCSzHashSetValue(kest::inout(h), "admin users", value.c_str()) >= 0;
    if (!added || smb_conf_global_set(h.get()) != 1) {
        KEST_LOG_ERR("Fail to KLIBCFileSetSection(%s, %s) for adding 'admin users'" KEST_ERR_FMT, KEST_SMB_CONF_FILE,
                     "global", KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTGroupAddDomainAdminGrp(void) noexcept { return KEST_GUARDED(-1, add_domain_admin_grp()); }
