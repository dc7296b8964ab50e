// What the network operations share. Not installed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestnet.h"

// The records as callers lay them out.
static_assert(sizeof(KEST_NET_BRIDGE_CONF) == 36);
static_assert(offsetof(KEST_NET_BRIDGE_CONF, device) == 4);
static_assert(offsetof(KEST_NET_BRIDGE_CONF, peer) == 20);
static_assert(sizeof(KEST_NET_IP_CONF) == 48);
static_assert(offsetof(KEST_NET_IP_CONF, ip) == 8);
static_assert(offsetof(KEST_NET_IP_CONF, netmask) == 28);
static_assert(sizeof(KEST_DHCP_SERVER_CONF) == 412);
static_assert(offsetof(KEST_DHCP_SERVER_CONF, interface) == 44);
static_assert(offsetof(KEST_DHCP_SERVER_CONF, domain) == 60);
static_assert(offsetof(KEST_DHCP_SERVER_CONF, dns1) == 316);
static_assert(offsetof(KEST_DHCP_SERVER_CONF, tag) == 396);

namespace kest::sdk::net {

// A record field up to its NUL, or the whole field when it has none.
template <std::size_t N>
std::string_view field(const char (&f)[N]) {
    return {f, ::strnlen(f, N)};
}

// A name that becomes part of a path or a command word: 1 to max
// characters, none of them '/', a blank or a control character.
bool plain_name(std::string_view name, std::size_t max = KEST_NET_IFNAME_MAX);

// A value that becomes one line of a file: no CR or LF.
inline bool one_line(std::string_view v) { return v.find_first_of("\r\n") == std::string_view::npos; }

// The IPv4 addresses nmblookup printed for host: the first word of each
// line that holds host (compared case-insensitively, as NetBIOS names are)
// followed by '<', when that word is a dotted IPv4 address.
std::vector<std::string> nmblookup_addresses(std::string_view output, std::string_view host);

}  // namespace kest::sdk::net
