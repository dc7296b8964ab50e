// What the PPPoE operations share. Not installed.
#pragma once

#include <algorithm>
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

// The PPP daemon reads pap-secrets as words: blanks split them, '#' starts a
// comment anywhere, quotes group and a backslash takes the next character
// as it is. A word without any of those is written bare, '#' escaped as
// "\#" (so ordinary lines read as they always did); any other is quoted.
// The user's word is quoted when it holds a '*' as well, since a bare user
// part ends at the first '*' for the reader below.
inline bool pppd_bare(std::string_view s, bool user) {
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\' || (user && c == '*')) return false;
    return true;
}

inline void pppd_word_append(std::string &out, std::string_view s, bool user) {
    const bool bare = pppd_bare(s, user);
    if (!bare) out += '"';
    for (char c : s) {
        if (c == '#' || (!bare && (c == '"' || c == '\\'))) out += '\\';
        out += c;
    }
    if (!bare) out += '"';
}

// A secret that starts with '@' names a file the daemon reads the secret
// from, whatever the quoting.
inline bool pppd_secret_names_file(std::string_view s) { return !s.empty() && s.front() == '@'; }

// A quoted word at the start of s (s.front() is its quote) read as the
// daemon reads it; s is left after the closing quote. An unclosed quote runs
// to the end.
inline std::string pppd_quoted_take(std::string_view &s) {
    const char q = s.front();
    std::string out;
    std::size_t i = 1;
    for (; i < s.size() && s[i] != q; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    s.remove_prefix(i < s.size() ? i + 1 : i);
    return out;
}

// The password part of a line: a quoted word as the daemon reads it, else
// the trimmed rest with each backslash taking the next character.
inline std::string pppd_secret_text(std::string_view rest) {
    rest = pppoe_trimmed(rest);
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) return pppd_quoted_take(rest);
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        out += rest[i];
    }
    return out;
}

// One line of pap-secrets as the PPP daemon's "<user> * <password>", a
// commented line skipped. A bare user part is everything before the first
// '*', trimmed, and must be the stored (escaped) user; a quoted one must read
// as the user itself. When it names the user, fills conf's user (unescaped)
// and password, each cut to its field, and gives true.
inline bool pppoe_secrets_line(std::string_view line, std::string_view stored, KEST_PPPOE_CONF *conf) {
    if (line.empty() || line.front() == '#') return false;
    std::string_view rest = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    char user[sizeof conf->user] = {};
    pppoe_user_unescape(stored, user, sizeof user);
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
        if (pppd_quoted_take(rest) != user) return false;
        rest = pppoe_trimmed(rest);
        if (rest.empty() || rest.front() != '*') return false;
        rest.remove_prefix(1);
    } else {
        const std::size_t star = line.find('*');
        if (star == std::string_view::npos || pppoe_trimmed(line.substr(0, star)) != stored) return false;
        rest = line.substr(star + 1);
    }
    std::memcpy(conf->user, user, sizeof user);
    std::string pw = pppd_secret_text(rest);
    const std::size_t n = pw.size() < sizeof conf->password ? pw.size() : sizeof conf->password - 1;
    if (n > 0) std::memcpy(conf->password, pw.data(), n);
    conf->password[n] = '\0';
    ::explicit_bzero(pw.data(), pw.size());
    return true;
}

// 1 when the text holds a CR or LF: a line of its own to the file's reader.
inline bool breaks_line(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace kest::sdk::service
