/*
 * Gets a Kerberos ticket for user@realm. Each pass writes a krb5 configuration, syncs time with
 * the realm, and runs kinit with the password on its input. Success is judged by kinit's standard
 * error being empty. When withServers is 1, a first failure is tried once more with a
 * configuration built with the first flag cleared.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "domain_join_internal.h"
#include "kestdomainjoin.h"
#include "kestfd.hpp"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::domain;

constexpr char kStep[] = "WINIDoKrb5Login";

// What the tool wrote on its standard error, or nothing when it could not
// be started.
std::optional<std::string> kinit(const std::string &principal, const std::string &password) {
    // An unnamed temporary file under /tmp collects kinit's standard error and disappears when the
    // descriptor closes.
    kest::UniqueFd errors(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!errors) return std::nullopt;
    kest::Result r = run_with_password({kKinitTool, principal}, &password, -1, false, errors.get());
    if (r.not_started() || r.lost()) return std::nullopt;
    std::string text;
    char buf[1024];
    ssize_t n;
    ::lseek(errors.get(), 0, SEEK_SET);
    while ((n = ::read(errors.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

int do_krb5_login(const KEST_WIN_JOIN_INFO *info, int with_servers) {
    KEST_CHECK_PTR(info, -1);
    KEST_CHECK_PTR(info->user, -1);
    KEST_CHECK_PTR(info->password, -1);
    const std::string realm = field(info->realm, sizeof info->realm);
    // One argument, as the tool takes it: no shell, no escapes.
    const std::string principal = std::string(info->user) + "@" + realm;
    std::string password(info->password);
    struct Wipe {
        std::string &s;
        ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
    } wipe{password};
    // first is 1 only on the first pass. It is passed to KESTWinCreateKrb5Conf and decides whether
    // a failure gets a second pass.
    for (int first = 1;; first = 0) {
        if (KESTWinCreateKrb5Conf(info, with_servers, first) != 1) {
            KEST_LOG_ERR("can't create krb5 conf");
            KESTWinState1Set(kStep, kSystemError);
            return -1;
        }
        kest::Options quiet;
        quiet.input = kest::Input::DevNull;
        quiet.output = kest::Output::DevNull;
        quiet.errors = kest::Errors::DevNull;
        // The result is ignored and all streams go to /dev/null, so a failed sync still lets kinit
        // run.
        kest::run(kest::Argv{{kSyncDcTimeTool, realm}}, quiet);
        std::optional<std::string> errors = kinit(principal, password);
        if (!errors) {
            KEST_LOG_ERR("can't run %s for %s", kKinitTool, principal.c_str());
            KESTWinState1Set(kStep, kSystemError);
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            return -1;
        }
        // Any text on standard error counts as failure, whatever kinit's exit status.
        if (errors->empty()) {
            KEST_LOG_ERR("kinit success");
            return 0;
        }
        if (with_servers == 1 && first) continue;
        // Only the first line of the error text is logged and stored as the step's state.
        const std::string line = errors->substr(0, errors->find('\n'));
        KEST_LOG_ERR("kinit failed %s", line.c_str());
        KESTWinState1Set(kStep, line.c_str());
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
}

}  // namespace

extern "C" int WINIDoKrb5Login(const KEST_WIN_JOIN_INFO *pInfo, int withServers) noexcept {
    return KEST_GUARDED(-1, do_krb5_login(pInfo, withServers));
}
