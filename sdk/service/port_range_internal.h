// What the port-range sets, the conflict check and the service
// configuration writer share. Not installed.
#pragma once

#include <memory>

#include "service_conf_internal.h"

static_assert(offsetof(KLIB_PORT_RANGE, head) == 8);
static_assert(sizeof(KLIB_PORT_RANGE) == 16);
static_assert(offsetof(KEST_SERVICE_CONF_FILE, file_name) == 16);
static_assert(offsetof(KEST_SERVICE_CONF_FILE, section_name) == 272);
static_assert(offsetof(KEST_SERVICE_CONF_FILE, directory_flags) == 528);
static_assert(sizeof(KEST_SERVICE_CONF_FILE) == 532);

namespace kest::sdk::service {

struct PortRangeFree {
    void operator()(KLIB_PORT_RANGE *s) const noexcept { KLIBPortRangeFree(s); }
};
using OwnedPortRange = std::unique_ptr<KLIB_PORT_RANGE, PortRangeFree>;

struct PortListFree {
    void operator()(KEST_SERVICE_CONF_PORT *p) const noexcept { KESTServiceConfPortListFree(p); }
};

// Adds from..to (in either order) to the set: 0 or -1.
int port_range_add(KLIB_PORT_RANGE *set, int from, int to) noexcept;

// The network module's look-up of the local ports in use,
// KESTNetGetPortUsedInRange(ports, &count, low, high, protocol), reached
// through this pointer so that tests can answer for the machine.
using PortUsedInRangeFn = int (*)(int *ports, int *pCount, int low, int high, int protocol) noexcept;
extern PortUsedInRangeFn KESTNetGetPortUsedInRange_fn;

}  // namespace kest::sdk::service
