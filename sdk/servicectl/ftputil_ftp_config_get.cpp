/*
 * Fills the FTP settings record from the key-value info file, one key at a time. It stops with -1
 * at the first required key whose read fails. The record is zeroed first, so after a failure it
 * holds the keys read so far and zeros after them. Apart from ftp_enable_fxp and the keys behind
 * ssl_mode, every read failure fails the call.
 */
#include <cstdlib>
#include <cstring>

#include "servicectl_internal.h"

using namespace kest::sdk::service;

namespace {

// Reads one key into value (empty when absent); false on a read error.
bool read_key(const char *key, char *value, int size) {
    // Cleared before and after the read, so a failed read leaves an empty string, never partial
    // text.
    value[0] = '\0';
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, key, value, size, 0) < 0) {
        value[0] = '\0';
        return false;
    }
    return true;
}

bool read_bool(const char *key, int *out) {
    char value[256];
    if (!read_key(key, value, sizeof value)) return false;
    *out = is_yes(value) ? 1 : 0;
    return true;
}

bool read_int(const char *key, int *out) {
    char value[256];
    if (!read_key(key, value, sizeof value)) return false;
    *out = std::atoi(value);
    return true;
}

bool read_long(const char *key, long *out) {
    char value[256];
    if (!read_key(key, value, sizeof value)) return false;
    *out = std::strtol(value, nullptr, 10);
    return true;
}

int ssl_mode() {
    char value[256];
    read_key("runftpd", value, sizeof value);
    if (!is_yes(value)) return 0;
    if (read_key("ftpenablessl", value, sizeof value) && value[0]) {
        if (std::strcmp(value, "nosecure") == 0) return 1;
        if (std::strcmp(value, "onlysecure") == 0) return 2;
        if (std::strcmp(value, "both") == 0) return 3;
        return 0;
    }
    read_key("ftponlyssl", value, sizeof value);
    return is_yes(value) ? 2 : 3;
}

}  // namespace

extern "C" int KESTFtpUtilFtpConfigGet(KEST_FTP_CONFIG *pConfig) noexcept {
    KEST_CHECK_PTR(pConfig, -1);
    std::memset(pConfig, 0, sizeof *pConfig);
    KEST_FTP_CONFIG &c = *pConfig;
    if (!read_key("ftpport", c.port, sizeof c.port)) return -1;
    if (!c.port[0]) std::strcpy(c.port, "21");
    if (!read_key("ftpanonymousroot", c.anonymous_root, sizeof c.anonymous_root)) return -1;
    if (!read_bool("ftp_trans_ext_ip", &c.ext_ip) || !read_bool("ftpflowcontrol", &c.flow_control) ||
        !read_long("ftpmaxuploadrate", &c.max_upload_rate) ||
        !read_long("ftpmaxdownloadrate", &c.max_download_rate) ||
        !read_bool("ftpanonymouslogin", &c.anonymous_login) ||
        !read_bool("ftpanonymouschroot", &c.anonymous_chroot) || !read_int("ftplowport", &c.low_port) ||
        !read_int("ftphighport", &c.high_port))
        return -1;
    c.ssl_mode = ssl_mode();
    if (!read_bool("ftpsupportutf8", &c.utf8) || !read_int("ftpmaxconnperip", &c.max_conn_per_ip) ||
        !read_bool("ftpxferlog", &c.xfer_log))
        return -1;
    // FXP is optional: unreadable counts as off.
    read_bool("ftp_enable_fxp", &c.fxp);
    if (!read_bool("ftpUserChroot", &c.user_chroot)) return -1;
    return 0;
}
