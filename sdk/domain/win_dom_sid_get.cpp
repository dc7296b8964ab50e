/*
 * Finds the domain's SID by running the winbind tool with -D and the domain name from WINIQuery1,
 * then copies the SID out.
 */
#include "domain_internal.h"
#include "kestguard.hpp"
#include "kestrun.hpp"

namespace {

using namespace kest::sdk::domain;

int win_dom_sid_get(char *szSid, int cbSid) {
    KEST_CHECK_PTR(szSid, -1);
    KEST_CHECK_ARG(cbSid > 0, -1);
    char name[256];
    int is_domain = 0;
    int samba_on = 0;
    if (WINIQuery1(name, sizeof name, &is_domain, &samba_on) != 0) return -1;
    // When the machine is not a domain member or Samba is off, the result is 0 and no tool runs.
    if (!is_domain || !samba_on) return 0;
    // The name comes from smb.conf: one argument, never a shell word.
    kest::Options options;
    options.output = kest::Output::Capture;
    kest::Result r = kest::run(kest::Argv{{kWbinfoTool, "-D", name}}, options);
    // Only a failed start or a lost child is an error here. A non-zero exit still goes on to
    // parsing, so success depends on whether sid_of_report finds a SID.
    if (r.not_started() || r.lost()) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    std::optional<std::string> sid = sid_of_report(r.output());
    if (!sid) {
        KEST_SET_ERROR(KLIB_ERR_NO_DOMAIN_SID);
        return -1;
    }
    if (!copy_out(*sid, szSid, cbSid)) {
        KEST_SET_ERROR(KLIB_ERR_NO_SPACE);
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" int KESTWinDomSidGet(char *szSid, int cbSid) noexcept {
    return KEST_GUARDED(-1, win_dom_sid_get(szSid, cbSid));
}
