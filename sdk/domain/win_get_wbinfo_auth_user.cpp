/*
 * Fetches the account winbind authenticates with by running the net tool's getauthuser command and
 * splitting its captured answer into domain, user and password. Each part is then copied into the
 * caller's buffer, in that order. The copies stop at the first part that does not fit. The parsed
 * password and the captured answer are zeroed before the call returns, on success and on a size
 * failure alike.
 */
#include "domain_internal.h"
#include "kestguard.hpp"
#include "kestrun.hpp"

namespace {

using namespace kest::sdk::domain;

int win_get_wbinfo_auth_user(char *szDomain, int cbDomain, char *szUser, int cbUser, char *szPassword,
                             int cbPassword) {
    KEST_CHECK_PTR(szDomain, -1);
    KEST_CHECK_PTR(szUser, -1);
    KEST_CHECK_PTR(szPassword, -1);
    kest::Options options;
    options.output = kest::Output::Capture;
    options.errors = kest::Errors::DevNull;
    // Errors go to /dev/null, so only the tool's answer reaches the captured text; an empty answer
    // counts as no account found.
    kest::Result r = kest::run(kest::Argv{{kNetTool, "getauthuser"}}, options);
    if (r.output().empty()) {
        KEST_LOG_ERR("verify auth user fail");
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    // The password stays in memory: nothing below logs it.
    AuthUser account = split_auth_user(r.output());
    const bool fits_domain = copy_out(account.domain, szDomain, cbDomain);
    if (!fits_domain) KEST_LOG_ERR("get auth user, domain buffer size not enough");
    // A copy is tried only when every earlier one fitted, so at most one size error is logged, and
    // it names the first part that did not fit.
    const bool fits_user = fits_domain && copy_out(account.user, szUser, cbUser);
    if (fits_domain && !fits_user) KEST_LOG_ERR("get auth user, user buffer size not enough");
    const bool fits_pass = fits_user && copy_out(account.password, szPassword, cbPassword);
    if (fits_user && !fits_pass) KEST_LOG_ERR("get auth user, pass buffer size not enough");
    // Both buffers that held the secret are overwritten before either return below.
    std::fill(account.password.begin(), account.password.end(), '\0');
    std::fill(r.output().begin(), r.output().end(), '\0');
    if (!fits_pass) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    return 0;
}

}  // namespace

// C entry point: the work runs inside KEST_GUARDED with -1 as its fallback result.
extern "C" int KESTWinGetWbinfoAuthUser(char *szDomain, int cbDomain, char *szUser, int cbUser, char *szPassword,
                                        int cbPassword) noexcept {
    return KEST_GUARDED(-1, win_get_wbinfo_auth_user(szDomain, cbDomain, szUser, cbUser, szPassword, cbPassword));
}
