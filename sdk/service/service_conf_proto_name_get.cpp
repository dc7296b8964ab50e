/*
 * Copies the name of one protocol table row into the caller's buffer, checking the index and that
 * the buffer can hold the name.
 */
#include "service_conf_internal.h"
#include "service_conf_protocols.h"

using namespace kest::sdk::service;

extern "C" int KESTServiceConfProtoNameGet(int index, char *szOut, int cbOut) noexcept {
    if (index < 0 || index >= kProtocolCount || !szOut || cbOut <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const std::size_t len = std::strlen(kProtocols[index].name);
    // The name needs its length plus a terminator: "tcp" needs cbOut of at least 4.
    if (len + 1 > static_cast<std::size_t>(cbOut)) {
        KEST_SET_ERROR(KLIB_ERR_ARRAY_TOO_SMALL);
        KEST_LOG_ERR("input array too small" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    std::memcpy(szOut, kProtocols[index].name, len + 1);
    return 0;
}
