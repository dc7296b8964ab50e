// The protocol table, the one source of protocol names and bits. Not
// installed.
#pragma once

#include "kestservice.h"

namespace kest::sdk::service {

struct ProtocolRow {
    int bit;
    const char *name;
};

inline constexpr ProtocolRow kProtocols[] = {{KEST_SERVICE_PROTO_TCP, "tcp"}, {KEST_SERVICE_PROTO_UDP, "udp"}};
inline constexpr int kProtocolCount = sizeof kProtocols / sizeof kProtocols[0];

}  // namespace kest::sdk::service
