/*
 * Reads the PPPoE settings into the caller's record: the interface from pppoe.conf's ETH key, then
 * the stored user from its USER key, whose matching pap-secrets line gives the unescaped user and
 * password. The record is zeroed first, so an empty or unreadable USER returns 0 with user and
 * password empty. The secrets stream runs on a stack buffer that is wiped after the stream closes,
 * as the line buffer is in secrets_find.
 */
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kestfd.hpp"
#include "service_pppoe_internal.h"

namespace {

using namespace kest::sdk::service;

// The secrets line of the stored (escaped) user.
void secrets_find(FILE *f, std::string_view stored, KEST_PPPOE_CONF *conf) {
    char line[kSecretsLineMax];
    while (std::fgets(line, sizeof line, f))
        if (pppoe_secrets_line(line, stored, conf)) break;
    ::explicit_bzero(line, sizeof line);
}

}  // namespace

extern "C" int KESTServicePPPoEConfGet(KEST_PPPOE_CONF *pConf) noexcept {
    if (!pConf) {
        KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "bad parameter PPPoEConf");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::memset(pConf, 0, sizeof *pConf);
    if (KLIBCFileGetKeyValue(KEST_PPPOE_CONF_FILE, "ETH", pConf->eth, sizeof pConf->eth, 0) <= 0) {
        KEST_LOG_ERR("Failed to get PPPoE ETH setting." KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    char stored[kSecretsLineMax] = "";
    if (KLIBCFileGetKeyValue(KEST_PPPOE_CONF_FILE, "USER", stored, sizeof stored, 0) <= 0 || !stored[0]) return 0;
    // The stream's buffer holds the secrets: it is ours, and zeroed after.
    char buf[4096];
    kest::UniqueFile f(std::fopen(KEST_PAP_SECRETS_FILE, "re"));
    if (!f) {
        KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to open %s", KEST_PAP_SECRETS_FILE);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    std::setvbuf(f.get(), buf, _IOFBF, sizeof buf);
    secrets_find(f.get(), stored, pConf);
    // Closed before the wipe, so the stream no longer uses the buffer being zeroed.
    f.reset();
    ::explicit_bzero(buf, sizeof buf);
    return 0;
}
