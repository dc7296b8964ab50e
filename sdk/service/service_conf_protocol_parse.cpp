/*
 * Turns a comma-separated list of protocol names into TCP and UDP bits. Case and surrounding
 * blanks are ignored, so " TCP, udp " gives both bits. Null or empty text means both protocols. An
 * unknown name, or a list with no names at all, is refused with -1.
 */
#include <string>

#include "kestguard.hpp"
#include "service_conf_internal.h"

namespace {

int protocol_parse(char *text) {
    if (!text || !*text) return KEST_SERVICE_PROTO_TCP | KEST_SERVICE_PROTO_UDP;
    // The text is trimmed and lowercased in place below, in the caller's own buffer, so the
    // original is saved for the error log.
    const std::string given(text);
    auto refuse = [&] {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("protocol format error (%s)! It should be \"tcp\" or \"udp\" or \"tcp,udp\", kesterr=" KEST_ERR_FMT,
                     given.c_str(), KEST_ERR_ARGS);
        return -1;
    };
    KLIBCStrTrimSpace(text, nullptr);
    KLIBCStrCaseLower(text, 0, nullptr, 0);
    // The tokenizer writes terminators into its input, so it splits a copy.
    std::string work(text);
    char *cursor = work.data();
    int bits = 0;
    while (char *tok = KLIBCStrTokNext(&cursor, ",")) {
        KLIBCStrTrimSpace(tok, nullptr);
        if (std::strcmp(tok, "tcp") == 0) {
            bits |= KEST_SERVICE_PROTO_TCP;
        } else if (std::strcmp(tok, "udp") == 0) {
            bits |= KEST_SERVICE_PROTO_UDP;
        } else {
            return refuse();
        }
    }
    // Commas and blanks alone name no protocol.
    if (bits == 0) return refuse();
    return bits;
}

}  // namespace

extern "C" int KESTServiceConfProtocolParse(char *szProto) noexcept {
    return KEST_GUARDED(-1, protocol_parse(szProto));
}
