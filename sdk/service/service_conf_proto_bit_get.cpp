/*
 * Writes the bit of one protocol table row, refusing an index outside 0 to kProtocolCount-1 or a
 * null out pointer.
 */
#include "service_conf_internal.h"
#include "service_conf_protocols.h"

using namespace kest::sdk::service;

extern "C" int KESTServiceConfProtoBitGet(int index, int *pBit) noexcept {
    if (index < 0 || index >= kProtocolCount || !pBit) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    *pBit = kProtocols[index].bit;
    return 0;
}
