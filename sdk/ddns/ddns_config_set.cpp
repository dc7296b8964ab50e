/*
 * Writes one DDNS provider's section. config_set first refuses a CR or LF in the name or in any
 * field it writes, and treats an empty service as a deletion. It then resolves the address from
 * net, builds a hash of nine keys, and writes it. Temp.Provider replaces /tmp/ddns.tmp whole
 * through temp_write. Any other name replaces or adds its section of /etc/ddns.conf, after
 * conf_make has ensured the file exists with mode 0600.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "ddns_internal.h"
#include "kestcoreptr.hpp"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestshared.hpp"

namespace {

using namespace kest::sdk::ddns;

constexpr char kFn[] = "KESTDDNSConfigSet";
// Both settings files hold passwords.
constexpr mode_t kSecretMode = 0600;

// A line break in a value would let it begin a line of its own in the settings files.
bool breaks_line(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Checks exactly the fields written below; lastupdated and reserved are never written.
bool record_breaks_line(const KEST_DDNS_CONF &c) {
    for (std::string_view f : {field(c.service), field(c.provider), field(c.hostname), field(c.username),
                               field(c.passwd), field(c.net), field(c.ip), field(c.enable_heartbeat),
                               field(c.status)})
        if (breaks_line(f)) return true;
    return false;
}

// /tmp/ddns.tmp is a fixed name in a directory everyone writes, read by a
// daemon running as root: the file is written whole in a directory of
// root's own and published over the name, which takes it whatever is there
// (a planted link, someone's directory) without following it.
bool temp_write(const char *name, const KLIB_SZ_HASH *hash) {
    kest::RootTmpDir::sweep(KEST_DDNS_TMP_FILE);
    kest::RootTmpDir dir;
    if (!dir.make(KEST_DDNS_TMP_FILE)) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return false;
    }
    const std::string path = dir.file("ddns");
    // O_EXCL and O_NOFOLLOW demand a new file and refuse a link at the path; the mode is still
    // subject to the umask.
    kest::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSecretMode));
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return false;
    }
    kest::UniqueFile f(::fdopen(fd.get(), "w"));
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return false;
    }
    // Once fdopen succeeds the stream owns the descriptor; releasing it here keeps it from being
    // closed twice.
    fd.release();
    // The file starts with an empty line, then the section. fsync makes the contents durable
    // before publishing, and fclose(f.release()) lets a failed close be seen without a second
    // close.
    if (std::fputs("\n", f.get()) < 0 || KLIBCSzHash2File(f.get(), name, hash, kLineFormat) < 0 ||
        std::fflush(f.get()) != 0 || ::fsync(::fileno(f.get())) != 0 || std::fclose(f.release()) != 0) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }
    if (kest::shared_file_publish(path.c_str(), KEST_DDNS_TMP_FILE)) return true;
    KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
    return false;
}

// A new /etc/ddns.conf is made 0600; the core's rewrites keep its mode.
bool conf_make() {
    kest::UniqueFd fd(::open(KEST_DDNS_CONF_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSecretMode));
    // EEXIST means the file is already there, and its mode is left as it is; any other open error
    // fails.
    if (fd || errno == EEXIST) return true;
    KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
    return false;
}

int config_set(const char *name, const KEST_DDNS_CONF &c) {
    if (breaks_line(name) || record_breaks_line(c)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The section is removed from /etc/ddns.conf whatever the name, and the removal's result does
    // not change the 0 returned.
    if (!c.service[0]) {
        KLIBCFileRemoveSection(KEST_DDNS_CONF_FILE, name);
        return 0;
    }

    std::string net(field(c.net)), ip;
    if (net == "LAN" || net == "PPPOE") {
        char address[sizeof c.ip];
        KESTDDNSIpGet(net == "LAN" ? "IP_LAN" : "IP_PPPOE", address, sizeof address);
        ip = address;
    } else if (net == "MANUAL") {
        ip = field(c.ip);
    } else {
        // Any other text is the address itself, given by hand.
        ip = net;
        net = "MANUAL";
    }

    kest::HashPtr section(KLIBCSzHashAlloc(kHashBytes));
    if (!section) {
        // No error code is set here beyond what the allocator leaves.
        KEST_LOG_BARE(LOG_ERR, "[%s (%s:%d)] Failed to allocate hash for section %s\n", kFn, KEST_SRC, __LINE__, name);
        return -1;
    }
    const std::pair<const char *, std::string> pairs[] = {
        {"service", std::string(field(c.service))},
        {"provider", std::string(field(c.provider))},
        {"hostname", std::string(field(c.hostname))},
        {"username", std::string(field(c.username))},
        {"passwd", std::string(field(c.passwd))},
        {"net", net},
        {"ip", ip},
        {"enable_heartbeat", std::string(field(c.enable_heartbeat))},
        {"status", std::string(field(c.status))},
    };
    for (const auto &[key, value] : pairs) {
        // A failure at any key gives up before any file is touched.
        if (KLIBCSzHashSetValue(kest::inout(section), key, value.c_str()) < 0) {
            KEST_LOG_BARE(LOG_ERR, "[%s (%s:%d)] Failed to set hash for name %s\n", kFn, KEST_SRC, __LINE__, key);
            return -1;
        }
    }

    // Temp.Provider never touches /etc/ddns.conf on this path.
    if (std::strcmp(name, KEST_DDNS_TEMP_PROVIDER) == 0) {
        if (temp_write(name, section.get())) return 0;
        KEST_LOG_BARE(LOG_ERR, "[%s (%s:%d)] Failed to add section for name %s\n", kFn, KEST_SRC, __LINE__, name);
        return -1;
    }
    const int replaced =
        conf_make() ? KLIBCFileSetSection(KEST_DDNS_CONF_FILE, name, nullptr, section.get(), kLineFormat) : -1;
    if (replaced < 0) {
        KEST_LOG_BARE(LOG_ERR, "[%s (%s:%d)] Failed to set section for name %s\n", kFn, KEST_SRC, __LINE__, name);
        return -1;
    }
    // A result of 0 from the replace means no section had the name, so it is appended instead.
    if (replaced == 0 && KLIBCFileAddSection(KEST_DDNS_CONF_FILE, name, section.get(), kLineFormat) < 0) {
        KEST_LOG_BARE(LOG_ERR, "[%s (%s:%d)] Failed to add section for name %s\n", kFn, KEST_SRC, __LINE__, name);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTDDNSConfigSet(const char *szName, const KEST_DDNS_CONF *pConf) noexcept {
    if (!szName || !pConf) {
        KLIBCErrorSet(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, config_set(szName, *pConf));
}
