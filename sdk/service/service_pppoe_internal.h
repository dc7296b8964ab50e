// What the PPPoE operations share. Not installed.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestservice.h"

// Callers pass the record by value and lay it out themselves.
static_assert(sizeof(KEST_PPPOE_CONF) == 304);
static_assert(offsetof(KEST_PPPOE_CONF, user) == 16);
static_assert(offsetof(KEST_PPPOE_CONF, password) == 272);

namespace kest::sdk::service {

inline constexpr char kPPPoEEnableKey[] = "pppoe_enable";
inline constexpr char kPPPoEConnect[] = "adsl-connect";
inline constexpr char kPPPoEStartLine[] = "/usr/sbin/adsl-start > /dev/null 2>&1";
inline constexpr char kPPPoEStopLine[] = "/usr/sbin/adsl-stop > /dev/null 2>&1";
// The daemon reads a secrets line of at most this many bytes.
inline constexpr std::size_t kSecretsLineMax = 512;
// The longest escaped user name stored.
inline constexpr std::size_t kEscapedUserMax = 511;

// A record field up to its NUL, or the whole field when it has none.
template <std::size_t N>
std::string_view field(const char (&f)[N]) {
    return {f, ::strnlen(f, N)};
}

// The user name as pppoe.conf and pap-secrets store it: every '#' preceded by
// '\', since both readers take '#' for a comment. Cut at kEscapedUserMax.
inline std::string pppoe_user_escape(std::string_view user) {
    std::string out;
    out.reserve(user.size() + 8);
    for (char c : user) {
        if (c == '#') out += '\\';
        out += c;
    }
    if (out.size() > kEscapedUserMax) out.resize(kEscapedUserMax);
    return out;
}

// Copies a stored user name into out (at most cap - 1 characters, NUL
// ended), turning each "\#" back into '#'.
inline void pppoe_user_unescape(std::string_view stored, char *out, std::size_t cap) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < stored.size() && n + 1 < cap; ++i) {
        if (stored[i] == '\\' && i + 1 < stored.size() && stored[i + 1] == '#') ++i;
        out[n++] = stored[i];
    }
    if (cap) out[n] = '\0';
}

inline std::string_view pppoe_trimmed(std::string_view s) {
    constexpr char kBlank[] = " \t\r\n";
    const std::size_t b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

// One line of pap-secrets as the PPP daemon's "<user> * <password>": split at
// its first '*', a commented line skipped. When its user part is the stored
// (escaped) user, fills conf's user (unescaped) and password, each cut to its
// field, and gives true.
inline bool pppoe_secrets_line(std::string_view line, std::string_view stored, KEST_PPPOE_CONF *conf) {
    const std::size_t star = line.find('*');
    if (line.empty() || line.front() == '#' || star == std::string_view::npos ||
        pppoe_trimmed(line.substr(0, star)) != stored)
        return false;
    pppoe_user_unescape(stored, conf->user, sizeof conf->user);
    const std::string_view pw = pppoe_trimmed(line.substr(star + 1));
    const std::size_t n = pw.size() < sizeof conf->password ? pw.size() : sizeof conf->password - 1;
    if (n > 0) std::memcpy(conf->password, pw.data(), n);
    conf->password[n] = '\0';
    return true;
}

// 1 when the text holds a CR or LF: a line of its own to the file's reader.
inline bool breaks_line(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace kest::sdk::service
