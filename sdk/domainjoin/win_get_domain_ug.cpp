#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "domain_list_internal.h"
#include "kestdomainjoin.h"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "kestuser.h"
#include "kestshared.hpp"

namespace {

using namespace kest::sdk::domain;

// One builder at a time, across a kill: the builder holds an exclusive flock
// on its lock file for its whole life (the kernel lets go when it dies), so
// the pid file only tells who builds. One found while the lock is free was
// left by a builder that died: it is removed (the name, never what a link
// points at). Returns the held lock, or an invalid descriptor when a builder
// runs (*busy) or the lock cannot be had.
kest::UniqueFd builder_claim(const char *pidFile, int group, bool *busy) {
    *busy = false;
    const char *lockFile = group ? "/tmp/lock/lock_domain_group" : "/tmp/lock/lock_domain_user";
    if (KLIBCFileLockCheckDir() != 0) return {};
    kest::UniqueFd lock(::open(lockFile, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    if (!lock || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) return {};
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        *busy = errno == EWOULDBLOCK;
        return {};
    }
    ::unlink(pidFile);
    return lock;
}

int build_list(int group, bool ads) {
    const char *list = group ? KEST_DOMAIN_GROUP_LIST : KEST_DOMAIN_USER_LIST;
    char tmp[4096];
    std::snprintf(tmp, sizeof tmp, "%s.tmp.%u", list, static_cast<unsigned>(::getpid()));
    char server[128] = "";
    if (KLIBCFileGetSectionValue(KEST_SMB_CONF_FILE, "global", "password server", server, sizeof server) != 0)
        server[0] = '\0';
    const bool named = server[0] != '\0';
    bool ok = false;
    if (ads) {
        ok = KESTWinDomainUGQueryByServer(group, server, tmp) == 0;
        if (!ok) KEST_LOG_ERR("query domain user/group fail using specify ip=%s", server);
        char kdc[1024] = "";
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
        if (!ok && !(named && !std::strchr(server, '*')) && KESTWinIGetPDCIP(pdc) == 1) {
            ok = KESTWinDomainUGQueryByServer(group, pdc, tmp) == 0;
            if (!ok) KEST_LOG_ERR("query domain user/group fail using pdc ip=%s", pdc);
        }
    }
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
    // Taken here, before the detach, so that a second call at once finds it
    // held; the builder inherits it.
    bool busy = false;
    kest::UniqueFd lock = builder_claim(pidFile, group, &busy);
    if (!lock) {
        if (busy) return 0;
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const int forked = KLIBCProcForkNoWaitChild();
    if (forked < 0) {
        const int e = errno;
        KEST_LOG_ERR("Failed to fork(). errno=[%d/%m]", e);
        KEST_SET_ERROR(KLIB_ERR_FORK_FAILED);
        return -1;
    }
    if (forked > 0) {
        KEST_LOG(LOG_INFO, "domain %s starts building.", group ? "group" : "user");
        return 0;
    }
    // Written whole beside the name and renamed into place: the name never
    // shows an empty file. A failure leaves no pid file; the lock still
    // keeps a second builder out.
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%u\n", static_cast<unsigned>(::getpid()));
    kest::shared_file_create(pidFile, {text, static_cast<std::size_t>(n)}, 0644);
    int status = 1;
    try {
        status = build_list(group, ads);
    } catch (...) {
    }
    ::unlink(pidFile);
    kest::exit_child(status);
}

}  // namespace

extern "C" int KESTWinGetDomainUG(int group) noexcept { return KEST_GUARDED(-1, get_domain_ug(group)); }
