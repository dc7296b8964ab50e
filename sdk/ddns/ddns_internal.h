// What the DDNS setting operations share. Not installed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kestcore.h"
#include "kestcoreptr.hpp"
#include "kestddns.h"
#include "kestdiag.hpp"

// The record as callers lay it out, its unnamed third field included.
static_assert(sizeof(KEST_DDNS_CONF) == 678);
static_assert(offsetof(KEST_DDNS_CONF, hostname) == 40);
static_assert(offsetof(KEST_DDNS_CONF, username) == 168);
static_assert(offsetof(KEST_DDNS_CONF, passwd) == 425);
static_assert(offsetof(KEST_DDNS_CONF, net) == 554);
static_assert(offsetof(KEST_DDNS_CONF, ip) == 570);
static_assert(offsetof(KEST_DDNS_CONF, enable_heartbeat) == 586);
static_assert(offsetof(KEST_DDNS_CONF, status) == 594);
static_assert(offsetof(KEST_DDNS_CONF, lastupdated) == 658);

namespace kest::sdk::ddns {

// The settings files' line form.
inline constexpr char kLineFormat[] = KLIB_FILE_FMT_TABBED;
// The section hash's first size.
inline constexpr int kHashBytes = 1024;

// The file holding section name: the trial account has one of its own.
inline const char *settings_file(const char *name) {
    return std::strcmp(name, KEST_DDNS_TEMP_PROVIDER) == 0 ? KEST_DDNS_TMP_FILE : KEST_DDNS_CONF_FILE;
}

// A record field up to its NUL, or the whole field when it has none.
template <std::size_t N>
std::string_view field(const char (&f)[N]) {
    return {f, ::strnlen(f, N)};
}

// Copies text into a record field, cut to fit.
template <std::size_t N>
void field_set(char (&f)[N], std::string_view text) {
    std::snprintf(f, N, "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace kest::sdk::ddns
