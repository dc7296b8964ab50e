#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "service_pppoe_internal.h"

namespace {

using namespace kest::sdk::service;

// The secrets file is never readable by others: its temporary is made 0600
// (mkostemp) before the password reaches it, and it keeps that mode.
constexpr mode_t kSecretsMode = 0600;

bool secrets_write(std::string_view user, std::string_view password) {
    // Reserved whole up front, so the password is never left in a freed copy.
    std::string line;
    line.reserve(2 * (user.size() + password.size()) + 8);
    pppd_word_append(line, user, true);
    line += "\t*\t";
    pppd_word_append(line, password, false);
    line += '\n';
    const kest::RewriteStatus st = kest::atomic_rewrite(
        KEST_PAP_SECRETS_FILE, kest::RewriteOwner::given(static_cast<uid_t>(-1), static_cast<gid_t>(-1), kSecretsMode),
        [&](FILE *f) {
            return std::fwrite(line.data(), 1, line.size(), f) == line.size();
        });
    ::explicit_bzero(line.data(), line.size());
    if (st.ok()) return true;
    const char *why = std::strerror(st.err);
    switch (st.step) {
        case kest::RewriteStep::kTemp:
        case kest::RewriteStep::kStream:
            KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to open tmp file to write PPPoE setting (%s)", why);
            break;
        case kest::RewriteStep::kWriter:
            KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to write PPPoE setting (%s)", KEST_PAP_SECRETS_FILE);
            break;
        case kest::RewriteStep::kWrite:
        case kest::RewriteStep::kSync:
            KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to fflush PPPoE setting.(%s)", why);
            break;
        default:
            KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to edit %s", KEST_PAP_SECRETS_FILE);
            break;
    }
    KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
    return false;
}

int conf_set(const KEST_PPPOE_CONF &conf) {
    const std::string_view eth = field(conf.eth), user = field(conf.user), password = field(conf.password);
    // A line break would add lines of its own to pppoe.conf or to the
    // secrets the PPP daemon obeys: refused before anything is written.
    // A secret the daemon would take for a file name is refused as well.
    if (breaks_line(eth) || breaks_line(user) || breaks_line(password) || pppd_secret_names_file(password)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (KLIBCFileSetKeyValue(KEST_PPPOE_CONF_FILE, "ETH", std::string(eth).c_str(), KLIB_FILE_FMT_DEFAULT) < 0) {
        KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to edit %s", KEST_PPPOE_CONF_FILE);
        return -1;
    }
    const std::string escaped = pppoe_user_escape(user);
    if (KLIBCFileSetKeyValue(KEST_PPPOE_CONF_FILE, "USER", escaped.c_str(), KLIB_FILE_FMT_DEFAULT) < 0) {
        KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to edit %s", KEST_PPPOE_CONF_FILE);
        return -1;
    }
    return secrets_write(user, password) ? 0 : -1;
}

}  // namespace

extern "C" int KESTServicePPPoEConfSet(KEST_PPPOE_CONF conf) noexcept {
    const int ret = KEST_GUARDED(-1, conf_set(conf));
    ::explicit_bzero(conf.password, sizeof conf.password);
    return ret;
}
