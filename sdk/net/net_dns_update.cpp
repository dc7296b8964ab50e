#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "kestservice.h"
#include "net_internal.h"
#include "kestproc.hpp"

namespace {

constexpr unsigned kHostLock = KLIB_LOCK_HOST | LOCK_EX | LOCK_NB;
constexpr int kLockSeconds = 5;

bool exists(const char *path) { return ::access(path, F_OK) == 0; }

bool regular(const char *path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The file the DNS mode takes its name servers from, or null when there is
// nothing to apply; *failed when that cannot be told.
const char *source(bool *failed) {
    if (KLIBCFileCheckKeyValue(KLIB_INFO_FILE, "dns_mode", "static", 0) == 1)
        return regular(KEST_NET_RESOLV_CONF_STATIC) ? KEST_NET_RESOLV_CONF_STATIC : nullptr;
    if (exists(KEST_NET_RESOLV_CONF_PPPOE) && KESTServicePPPoEIsRunning(0) == 1) return KEST_NET_RESOLV_CONF_PPPOE;
    if (!exists(KEST_NET_RESOLV_CONF_DHCPC)) return nullptr;
    // Root's DHCP client: anyone may start a process named like it.
    const int dhcp_client = kest::root_process_running("dhcpcd");
    if (dhcp_client == 1) return KEST_NET_RESOLV_CONF_DHCPC;
    // A client that may still run keeps its file.
    if (dhcp_client < 0) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        *failed = true;
        return nullptr;
    }
    // What a DHCP client that is gone left behind is stale.
    ::unlink(KEST_NET_RESOLV_CONF_DHCPC);
    return nullptr;
}

// The source's text whole, or nothing when it cannot be read.
std::optional<std::string> read_source(const char *src) {
    kest::UniqueFd fd(::open(src, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// Replaces /etc/resolv.conf by src's text in one rename, the host lock
// held: the machine is never without one. The previous file is kept as
// /etc/resolv.conf.update until the new one is in place.
bool replace(const char *src) {
    (void)::unlink(KEST_NET_RESOLV_CONF_UPDATE);
    if (exists(KEST_NET_RESOLV_CONF) && ::link(KEST_NET_RESOLV_CONF, KEST_NET_RESOLV_CONF_UPDATE) != 0) {
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return false;
    }
    kest::RewriteStatus st{kest::RewriteStep::kTarget, 0};
    if (const std::optional<std::string> text = read_source(src)) {
        const std::string_view whole = *text;
        st = kest::atomic_rewrite(KEST_NET_RESOLV_CONF, kest::RewriteOwner::given(0, 0, 0644), {&whole, 1});
    } else {
        st.err = errno;
    }
    if (!st.ok()) {
        errno = st.err;
        if (st.step == kest::RewriteStep::kChmod) {
            KEST_LOG_ERR("chmod %s failed: %m", KEST_NET_RESOLV_CONF);
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        } else {
            KEST_LOG_ERR("copy %s form %s failed: %m", KEST_NET_RESOLV_CONF, src);
            KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        }
        // Only a new file whose rename may not last is taken back; an
        // unreplaced one is still the previous file itself.
        if (!st.replaced()) (void)::unlink(KEST_NET_RESOLV_CONF_UPDATE);
        return false;
    }
    return true;
}

int apply(const char *src) {
    if (KLIBCProcExec("/usr/bin/diff", src, KEST_NET_RESOLV_CONF, nullptr, nullptr) == 0) {
        ::unlink(KEST_NET_RESOLV_CONF_UPDATE);
        return 0;
    }
    if (KLIBCFileLock(kHostLock, kLockSeconds) != 0) {
        KEST_LOG_ERR("KLIBCFileLock failed." KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    int rc = -1;
    if (replace(src)) {
        KESTServiceDDNSDaemonAction(4);
        KLIBNetService(static_cast<int>(KEST_SERVICE_RELAYD), KEST_SERVICE_RELOAD, nullptr);
        ::unlink(KEST_NET_RESOLV_CONF_UPDATE);
        rc = 0;
    } else if (exists(KEST_NET_RESOLV_CONF_UPDATE)) {
        ::rename(KEST_NET_RESOLV_CONF_UPDATE, KEST_NET_RESOLV_CONF);
    }
    KLIBCFileUnlock(KLIB_LOCK_HOST);
    return rc;
}

int dns_update() {
    bool failed = false;
    const char *src = source(&failed);
    const int rc = failed ? -1 : src ? apply(src) : 0;
    ::unlink(KEST_NET_RESOLV_CONF_STATIC);
    return rc;
}

}  // namespace

extern "C" int KESTNetDNSUpdate(void) noexcept { return KEST_GUARDED(-1, dns_update()); }
