/*
 * Starts a detached builder that fetches the domain's user or group list and rebuilds the matching
 * account database. get_domain_ug returns 0 at once when a pid file shows a builder, and otherwise
 * creates the pid file and forks. The child runs build_list, removes the pid file and exits with
 * build_list's status. build_list writes into a temporary file named after its pid and tries the
 * net tool on the smb.conf server, then a KDC or PDC address, then wbinfo. On success it renames
 * the file over the list and rebuilds the database.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "domain_list_internal.h"
#include "kestfd.hpp"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::domain;

// A pid file that is not root's own regular file was not made here: it is
// removed (the name, never what a link points at) and does not count.
bool builder_running(const char *pidFile) {
    struct stat st {};
    // lstat examines the name itself, so a link counts as not regular and is removed.
    if (::lstat(pidFile, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        ::unlink(pidFile);
        return false;
    }
    return KLIBCProcPidFileRead(pidFile) >= 0;
}

int build_list(int group, bool ads) {
    const char *list = group ? KEST_DOMAIN_GROUP_LIST : KEST_DOMAIN_USER_LIST;
    char tmp[4096];
    // The builder's pid in the name keeps two builders from writing the same temporary file.
    std::snprintf(tmp, sizeof tmp, "%s.tmp.%u", list, static_cast<unsigned>(::getpid()));
    char server[128] = "";
    // A failed read counts as no server named.
    if (KLIBCFileGetSectionValue(KEST_SMB_CONF_FILE, "global", "password server", server, sizeof server) != 0)
        server[0] = '\0';
    const bool named = server[0] != '\0';
    bool ok = false;
    if (ads) {
        ok = KESTWinDomainUGQueryByServer(group, server, tmp) == 0;
        if (!ok) KEST_LOG_ERR("query domain user/group fail using specify ip=%s", server);
        char kdc[1024] = "";
        // The KDC addresses are tried only when smb.conf names no server.
        if (!ok && !named && KESTWinIGetKDCIP(kdc, sizeof kdc) == 1) {
            ok = KESTWinDomainUGQueryByServer(group, kdc, tmp) == 0;
            if (!ok) KEST_LOG_ERR("query domain user/group fail using kdc ip=%s", kdc);
        }
    } else {
        if (named) {
            ok = KESTWinDomainUGQueryByServer(group, server, tmp) == 0;
            if (!ok) KEST_LOG_ERR("query domain user/group fail using specify ip=%s", server);
        }
        char pdc[16] = "";
        // The PDC is tried when no server is named or the named one holds '*', since
        // server_entries skips such entries.
        if (!ok && !(named && !std::strchr(server, '*')) && KESTWinIGetPDCIP(pdc) == 1) {
            ok = KESTWinDomainUGQueryByServer(group, pdc, tmp) == 0;
            if (!ok) KEST_LOG_ERR("query domain user/group fail using pdc ip=%s", pdc);
        }
    }
    // The last method is wbinfo on the workgroup, or on its default domain when no workgroup is
    // found; its errors go into the list file.
    if (!ok) {
        constexpr int kMethod = 2;
        KEST_LOG_ERR("get domain ug with method %d", kMethod);
        char workgroup[128] = "";
        std::vector<std::string> argv{kWbinfoTool};
        if (KESTWinWorkgroupGet(workgroup, sizeof workgroup) == 0 && workgroup[0]) {
            argv.push_back(std::string("--domain=") + workgroup);
        } else {
            KEST_LOG_ERR("get workgroup name failed");
        }
        argv.push_back(group ? "-g" : "-u");
        if (query_run(argv, tmp, nullptr, true) != 0) {
            KEST_LOG_ERR("query domain user/group fail using method=%d", kMethod);
            ::unlink(tmp);
            return 1;
        }
    }
    // rename replaces the list in one step, so readers see either the old or the new whole list.
    if (::rename(tmp, list) != 0) {
        KEST_LOG_FN(LOG_ERR, "KESTWinGetDomainUG", "mv domain user/group file fail\n");
        return 1;
    }
    if ((group ? KESTGroupDBRebuild() : KESTUserDBRebuild()) != 0) {
        KEST_LOG_ERR("%s db rebuild failed " KEST_ERR_FMT, group ? "group" : "user", KEST_ERR_ARGS);
        return 1;
    }
    return 0;
}

int get_domain_ug(int group) {
    if (group != 0 && group != 1) {
        KEST_LOG_FN(LOG_ERR, "KESTWinGetDomainUG", "bad parameter\n");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const bool ads = KESTWinSecurityIsADS() == 1;
    const char *pidFile = group ? KEST_DOMAIN_GROUP_PID_FILE : KEST_DOMAIN_USER_PID_FILE;
    if (builder_running(pidFile)) return 0;
    // Made here, before the detach, so that a second call at once finds it.
    kest::UniqueFd pid(::open(pidFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!pid) {
        // Another caller created the file between the check and this open, so its builder stands.
        if (errno == EEXIST) return 0;
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // A positive result is the parent and 0 the detached child.
    const int forked = KLIBCProcForkNoWaitChild();
    if (forked < 0) {
        const int e = errno;
        KEST_LOG_ERR("Failed to fork(). errno=[%d/%m]", e);
        ::unlink(pidFile);
        KEST_SET_ERROR(KLIB_ERR_FORK_FAILED);
        return -1;
    }
    if (forked > 0) {
        KEST_LOG(LOG_INFO, "domain %s starts building.", group ? "group" : "user");
        return 0;
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%u\n", static_cast<unsigned>(::getpid()));
    // Writes at offset 0 of the still-empty file; a failed write leaves the file in place.
    if (::pwrite(pid.get(), text, static_cast<std::size_t>(n), 0) != n) {
        // The file still marks this builder as running.
    }
    // The descriptor is closed before the long build starts.
    pid.reset();
    int status = 1;
    // An exception inside the child is caught, leaving status 1, so the builder still removes its
    // pid file and exits.
    try {
        status = build_list(group, ads);
    } catch (...) {
    }
    ::unlink(pidFile);
    ::_exit(status);
}

}  // namespace

// Only 0 and 1 are accepted for group; every other value is rejected with INVALID_ARG before any
// file is touched.
extern "C" int KESTWinGetDomainUG(int group) noexcept { return KEST_GUARDED(-1, get_domain_ug(group)); }
