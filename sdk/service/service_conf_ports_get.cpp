/*
 * Parses a spec of the form "ports/protocols", such as "80,8000:8010/tcp", into a linked list of
 * port records for one direction. KESTServiceConfPortsGet runs ports_get under KEST_GUARDED.
 * ports_get splits the spec at '/' and hands the protocol half to KESTServiceConfProtocolParse. It
 * then cuts the port half at ',' into single ports or "from:to" ranges, and every record carries
 * the same direction and protocol bits. A failure part way frees the records already built, and
 * the caller's pointer is left unset.
 */
#include <string>

#include "kestguard.hpp"
#include "service_conf_internal.h"

using namespace kest::sdk::service;

namespace {

int ports_get(const char *spec, int direction, KEST_SERVICE_CONF_PORT **out) {
    // The caller's list pointer must start out null, and direction must be 0 or 1.
    if (!spec || !out || *out || direction < 0 || direction > 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The tokenizer writes terminators into its input, so it works on a private copy of the const
    // spec.
    std::string work(spec);
    char *cursor = work.data();
    char *ports = KLIBCStrTokNext(&cursor, "/");
    // With no '/', protos is null, and the parser then returns both TCP and UDP.
    char *protos = KLIBCStrTokNext(&cursor, "/");
    if (!ports) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KLIBCStrTrimSpace(ports, nullptr);
    if (protos) KLIBCStrTrimSpace(protos, nullptr);
    const int bits = KESTServiceConfProtocolParse(protos);
    if (bits < 0) return -1;
    if ((bits & (KEST_SERVICE_PROTO_TCP | KEST_SERVICE_PROTO_UDP)) == 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }

    KEST_SERVICE_CONF_PORT *list = nullptr;
    auto fail = [&] {
        KESTServiceConfPortListFree(list);
        return -1;
    };
    // The cursor is reused to walk only the port half.
    cursor = ports;
    while (char *entry = KLIBCStrTokNext(&cursor, ",")) {
        auto *p = alloc_record<KEST_SERVICE_CONF_PORT>();
        if (!p) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            KEST_LOG_ERR("Failed to allocate for service, kesterr=" KEST_ERR_FMT, KEST_ERR_ARGS);
            return fail();
        }
        // Records are prepended, so the list runs in reverse: "80,443" yields 443 first. Linking
        // the record before filling it lets fail() free it too.
        p->next = list;
        list = p;
        KLIBCStrTrimSpace(entry, nullptr);
        p->direction = direction;
        p->protocol = bits;
        if (char *colon = std::strchr(entry, ':')) {
            *colon = '\0';
            const char *second = colon + 1;
            if (!KESTServiceConfPortIsValid(entry) || !KESTServiceConfPortIsValid(second)) return fail();
            // The ends are stored as written, so "90:80" keeps from 90 and to 80;
            // KESTServiceConfPortsToStr orders them when printing.
            p->is_range = 1;
            p->from = std::atoi(entry);
            p->to = std::atoi(second);
        } else {
            // A single port is held to the same rule as a range's ends.
            if (!KESTServiceConfPortIsValid(entry)) return fail();
            p->from = std::atoi(entry);
        }
    }
    if (!list) {
        // Commas alone name no port.
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    *out = list;
    return 0;
}

}  // namespace

extern "C" int KESTServiceConfPortsGet(const char *szSpec, int direction, KEST_SERVICE_CONF_PORT **ppList) noexcept {
    return KEST_GUARDED(-1, ports_get(szSpec, direction, ppList));
}
