// What the join and leave operations share. Not installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain_list_internal.h"
#include "kestdomainjoin.h"

namespace kest::sdk::domain {

inline constexpr char kKinitTool[] = "/usr/kest/sbin/kinit";
inline constexpr char kSyncDcTimeTool[] = "/usr/kest/bin/kestsyncdctime";
inline constexpr char kDcTestTool[] = "/usr/kest/bin/kestdctest";
inline constexpr char kSambaScript[] = "/usr/kest/etc/rc.d/S80samba.sh";
inline constexpr char kCannotConnectMarker[] = KEST_DOMAIN_PRIVATE_DIR "/.cannot_connect_to_dc";
inline constexpr char kWinbinddPidFile[] = "/var/run/winbindd.pid";
inline constexpr char kSystemError[] = "Error System.";

// Any byte below 0x20, or DEL: in smb.conf or krb5.conf it would begin a
// directive of its own.
bool has_control(std::string_view text) noexcept;

// KLIBCFileSetSection of smb.conf's [global] (tabbed pairs) under the
// exclusive share lock, which every writer of smb.conf holds: a share change
// is never written over, and never finds its dump refused by this write.
// KLIBCFileSetSection's result; -1 (0x0400) when the lock was not had.
int smb_conf_global_set(const KLIB_SZ_HASH *global);

// The text of a fixed field of the request, which need not hold a NUL.
std::string field(const char *text, std::size_t size);

// Runs argv with its standard output (and errors, when asked) into path,
// created or truncated, never through a link; the password, when given,
// as run_with_password hands it.
kest::Result run_into(const std::vector<std::string> &argv, const char *path, const std::string *password,
                      bool errors_to_output);

// The KDC list as KESTWinIGetKDCIP gives it, each entry without its line
// end.
std::string without_line_ends(std::string_view list);

// The request as the join works on it: strings of its own behind the
// record's pointers, the password wiped when it goes.
class JoinCopy {
public:
    explicit JoinCopy(const KEST_WIN_JOIN_INFO &request);
    ~JoinCopy();
    JoinCopy(const JoinCopy &) = delete;
    JoinCopy &operator=(const JoinCopy &) = delete;

    KEST_WIN_JOIN_INFO info{};
    std::string domain, user, password;

    // Points the record at the strings again after one of them changed.
    void sync();
};

// The controller port check: the network module's KESTNetIsConnected (1
// connected, 0 not, -1 when it cannot tell, which the join logs and goes
// past), through a pointer that tests can answer for.
using IsConnectedFn = int (*)(const char *szHost, int port, int timeoutSeconds) noexcept;
extern IsConnectedFn net_is_connected;

// Runs fn in a detached worker (its own session, standard streams on
// /dev/null) that exits with its result; the caller goes on at once. false
// when no worker could be made.
bool detach(int (*fn)(void *), void *arg);

}  // namespace kest::sdk::domain
