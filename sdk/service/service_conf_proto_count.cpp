/*
 * Reports how many rows the protocol table holds, the bound for the index-based getters.
 */
#include "service_conf_protocols.h"

extern "C" int KESTServiceConfProtoCount(void) noexcept { return kest::sdk::service::kProtocolCount; }
