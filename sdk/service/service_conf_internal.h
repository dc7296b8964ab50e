// What the services.d readers, the composers and the virtual-host readers
// share. Not installed.
#pragma once

#include <cstddef>
#include <cstring>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestmem.hpp"
#include "kestservice.h"

static_assert(offsetof(KEST_SERVICE_CONF_PORT, to) == 16);
static_assert(offsetof(KEST_SERVICE_CONF_PORT, next) == 24);
static_assert(sizeof(KEST_SERVICE_CONF_PORT) == 32);
static_assert(offsetof(KEST_SERVICE_CONF_SECTION, title_section) == 256);
static_assert(offsetof(KEST_SERVICE_CONF_SECTION, desc) == 768);
static_assert(offsetof(KEST_SERVICE_CONF_SECTION, port_forward) == 896);
static_assert(offsetof(KEST_SERVICE_CONF_SECTION, src) == 904);
static_assert(sizeof(KEST_SERVICE_CONF_SECTION) == 928);
static_assert(offsetof(KEST_SERVICE_CONF, support_key) == 4);
static_assert(offsetof(KEST_SERVICE_CONF, sections) == 264);
static_assert(sizeof(KEST_SERVICE_CONF) == 280);
static_assert(offsetof(KEST_VHOST_INFO, server_name) == 8);
static_assert(sizeof(KEST_VHOST_INFO) == 32);

namespace kest::sdk::service {

// Copies src into a char field, cut to fit.
template <std::size_t N>
void copy_field(char (&dst)[N], const char *src) noexcept {
    std::strncpy(dst, src ? src : "", N - 1);
    dst[N - 1] = '\0';
}

// A service's identifier: non-empty, ASCII letters, digits, '_', '-', '.'.
bool service_name_ok(const char *name) noexcept;

// A name that may be joined to a directory as one file of it: non-empty,
// no '/', not "." or "..", not hidden (no leading '.').
bool file_name_ok(const char *name) noexcept;

// A zeroed element from the allocation seam, or nullptr.
template <class T>
T *alloc_record() noexcept {
    return static_cast<T *>(kest::core::mem_calloc(1, sizeof(T)));
}

}  // namespace kest::sdk::service
