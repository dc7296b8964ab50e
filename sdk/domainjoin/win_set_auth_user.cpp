/*
 * Passes a user name and password to the net tool's setauthuser command. The password goes through
 * run_with_password instead of the argument list, and the local copy is zeroed when the function
 * returns.
 */
#include <string>

#include "domain_join_internal.h"
#include "kestdomainjoin.h"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::domain;

int set_auth_user(const char *user, const char *password) {
    // An empty user name is rejected, but an empty password is accepted.
    if (!user || !password || !user[0]) {
        KEST_LOG_ERR("set auth user parameter fail");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::string secret(password);
    // Clears the copy on every return path, including a failed run.
    struct Wipe {
        std::string &s;
        ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
    } wipe{secret};
    kest::Result r = run_with_password({kNetTool, "setauthuser", "-U", user}, &secret, -1, false);
    if (!r.ok(kest::Policy::AnyNonZeroFails)) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTWinSetAuthUser(const char *szUser, const char *szPassword) noexcept {
    return KEST_GUARDED(-1, set_auth_user(szUser, szPassword));
}
