// Helpers shared by the domain-fact operations. Not installed.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestdomain.h"

namespace kest::sdk::domain {

inline constexpr char kNetTool[] = "/usr/kest/bin/net";
inline constexpr char kWbinfoTool[] = "/usr/kest/bin/wbinfo";
inline constexpr char kNmblookupTool[] = "/usr/kest/bin/nmblookup";

inline constexpr unsigned kInfoLockShared = KLIB_LOCK_KESTINFO | 1u | 4u;
inline constexpr int kInfoLockSeconds = 10;

// How long a recorded controller stays the one to use.
inline constexpr long kDomainInfoFreshSeconds = 31;

// The clock KESTWinDomainInfoGet judges a record's age by; tests replace it.
using Clock = std::time_t (*)();
extern Clock domain_clock;

// One line of the tools' reports, at most this long.
inline constexpr std::size_t kReportLineMax = 1023;

// The group name of a NetBIOS status report: the first marker line's text
// from its second character to its first blank, the browsing service's
// "INet~Services" passed over. Nothing when no line qualifies.
std::optional<std::string> nmb_group_name(std::string_view report);

// The value of the first line of a domain report that begins with "SID":
// the text two characters after its first ':', up to the newline. Nothing
// when no line begins so.
std::optional<std::string> sid_of_report(std::string_view report);

// The stored account line "DOMAIN\user%password", split at the first '\',
// then the first '%', up to the newline. The password is empty when the
// line has no '%'; domain is empty when there is no '\'.
struct AuthUser {
    std::string domain;
    std::string user;
    std::string password;
};
AuthUser split_auth_user(std::string_view line);

// The account name of a "name-by-SID" line: its first line cut at its last
// blank.
std::string name_of_sid_line(std::string_view output);

// Copies text with its NUL into out when it fits; false otherwise.
bool copy_out(std::string_view text, char *out, int size) noexcept;

}  // namespace kest::sdk::domain
