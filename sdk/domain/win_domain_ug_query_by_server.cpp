/*
 * Queries domain controllers for the user or group list with Samba's net tool, in "ads" or "rpc"
 * mode. It first uses the winbind account, whose password goes through run_with_password, and then
 * the machine account (-P). The first query_run that succeeds ends the search.
 */
#include <cstring>

#include "domain_list_internal.h"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::domain;

int domain_ug_query_by_server(int group, const char *servers, const char *output) {
    KEST_CHECK_PTR(output, -1);
    const std::string mode = KESTWinSecurityIsADS() == 1 ? "ads" : "rpc";
    const std::string word = group ? "group" : "user";
    // Only the first 127 bytes of the server list are used.
    const std::string list = servers ? std::string(servers).substr(0, 127) : std::string();
    const std::vector<std::string> entries = server_entries(list);

    char domain[129] = "", user[1025] = "", password[1025] = "";
    // When the account lookup fails, user and password stay empty, and those runs are skipped
    // below.
    const bool account = KESTWinGetWbinfoAuthUser(domain, sizeof domain, user, sizeof user, password,
                                                  sizeof password) == 0;
    // The password is moved into secret and the stack buffer zeroed. Wipe then zeroes secret on
    // every return, including an exception.
    std::string secret(password);
    std::memset(password, 0, sizeof password);
    struct Wipe {
        std::string &s;
        ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
    } wipe{secret};

    if (account) {
        for (const std::string &server : entries)
            if (query_run({kNetTool, mode, word, "-S", server, "-U", user}, output, &secret, false) == 0) return 0;
    }
    // Each server is tried with the account first and only then with -P, so a server that answers
    // the account is asked only once.
    for (const std::string &server : entries)
        if (query_run({kNetTool, mode, word, "-S", server, "-P"}, output, nullptr, false) == 0) return 0;
    // Under ads, a list that is empty or holds '*' also gets one run per account with no -S,
    // leaving the tool to find a controller.
    if (mode == "ads" && (list.empty() || list.find('*') != std::string::npos)) {
        if (query_run({kNetTool, mode, word, "-U", user}, output, &secret, false) == 0) return 0;
        if (query_run({kNetTool, mode, word, "-P"}, output, nullptr, false) == 0) return 0;
    } else if (entries.empty()) {
        // Nobody was asked: the account look-up's code would mislead.
        KEST_SET_ERROR(KLIB_ERR_DC_NOT_FOUND);
    }
    return -1;
}

}  // namespace

extern "C" int KESTWinDomainUGQueryByServer(int group, const char *szServers, const char *szOutput) noexcept {
    return KEST_GUARDED(-1, domain_ug_query_by_server(group, szServers, szOutput));
}
