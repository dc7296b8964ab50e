/*
 * Looks up the account name of a SID by running the winbind tool with -s, takes the name from its
 * captured output and copies it to the caller's buffer.
 */
#include "domain_internal.h"
#include "kestguard.hpp"
#include "kestrun.hpp"

namespace {

using namespace kest::sdk::domain;

int domain_name_get_by_sid(const char *szSid, char *szName, int cbName) {
    KEST_CHECK_PTR(szSid, -1);
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_ARG(cbName > 0, -1);
    // The SID is the caller's: one argument, never a shell word.
    kest::Options options;
    options.output = kest::Output::Capture;
    kest::Result r = kest::run(kest::Argv{{kWbinfoTool, "-s", szSid}}, options);
    // Output from a run that did not exit normally is ignored. An empty name gives NOT_FOUND, and
    // a name that copy_out cannot place gives BUF_TOO_SMALL.
    const std::string name = r.exited() ? name_of_sid_line(r.output()) : std::string();
    if (name.empty() || !copy_out(name, szName, cbName)) {
        KEST_LOG_ERR("Get name fail. sid=%s", szSid);
        KEST_SET_ERROR(name.empty() ? KLIB_ERR_NOT_FOUND : KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTDomainNameGetBySid(const char *szSid, char *szName, int cbName) noexcept {
    return KEST_GUARDED(-1, domain_name_get_by_sid(szSid, szName, cbName));
}
