// What the firewall's service list, its port routines and the rule-file
// reader share. Not installed.
#pragma once

#include <cstddef>
#include <cstring>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfirewall.h"
#include "kestmem.hpp"

static_assert(offsetof(KEST_FW_SERVICE, supported) == 64);
static_assert(offsetof(KEST_FW_SERVICE, title_section) == 72);
static_assert(offsetof(KEST_FW_SERVICE, desc) == 584);
static_assert(offsetof(KEST_FW_SERVICE, dst) == 712);
static_assert(offsetof(KEST_FW_SERVICE, src) == 728);
static_assert(sizeof(KEST_FW_SERVICE) == 752);
static_assert(offsetof(KEST_FW_RULES, ports) == 136);
static_assert(offsetof(KEST_FW_RULES, allow) == 148);
static_assert(sizeof(KEST_FW_RULES) == 160);
static_assert(offsetof(KEST_FW_ADAPTER_RULES, rules) == 136);
static_assert(sizeof(KEST_FW_ADAPTER_RULES) == 144);

namespace kest::sdk::firewall {

using PortRoutine = int (*)(KLIB_SZ_LIST **);

// One direction of a built-in service.
struct RegPorts {
    int present;
    int protocol;        // 1 tcp, 2 udp, 3 both
    const char *ports;   // comma-separated numbers, or nullptr
    PortRoutine routine; // used when ports is nullptr
};

// One row of the built-in table.
struct KEST_FW_SERVICE_REG {
    const char *name;
    const char *support_key; // of /etc.defaults/kestinfo.conf, or nullptr
    int supported;           // when there is no support key
    int port_forward;
    char desc_section[64];
    char desc_key[256];
    char opt_section[64];
    char opt_key[256];
    RegPorts src;
    RegPorts dst;
};

// The built-in table, ended by a row whose name is null.
extern const KEST_FW_SERVICE_REG kServiceTable[];

// Copies src into a char field, cut to fit.
template <std::size_t N>
void copy_field(char (&dst)[N], const char *src) noexcept {
    const std::size_t n = src ? ::strnlen(src, N - 1) : 0;
    if (n > 0) std::memcpy(dst, src, n);
    std::memset(dst + n, 0, N - n);
}

// Makes *list exist (128 bytes): false, logged, when it cannot be made.
bool ensure_list(KLIB_SZ_LIST **list) noexcept;

// A setting of /etc/kestinfo.conf (at most 15 characters): 1 with its
// value, 0 when absent or empty, -1 when it cannot be read.
int info_value(const char *key, char (&value)[16]) noexcept;

// "yes" or absent.
int info_switched_on(const char *key) noexcept;

}  // namespace kest::sdk::firewall

namespace kest::sdk::firewall {

// The WebDAV rows: the port under port_key while switch_key is on (absent
// or off: no items); -1, logged, when either cannot be read.
int webdav_port(const char *switch_key, const char *port_key, KLIB_SZ_LIST **ports) noexcept;

// The item "<from>-<to>" of a fixed range, when the firewall takes ranges.
int range_item(int from, int to, KLIB_SZ_LIST **ports) noexcept;

}  // namespace kest::sdk::firewall
