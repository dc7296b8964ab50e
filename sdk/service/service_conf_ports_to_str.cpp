/*
 * Turns a port list back into two caller strings: the ports joined by commas, and the names of its
 * protocols. Every record must carry exactly the first record's protocol bits. Both texts are
 * first built in heap buffers grown by KLIBCStrCat. They are copied out only once both are known
 * to fit.
 */
#include <algorithm>
#include <cstdio>

#include "kestguard.hpp"
#include "service_conf_internal.h"

namespace {

constexpr int kBoth = KEST_SERVICE_PROTO_TCP | KEST_SERVICE_PROTO_UDP;

// Owns text grown by KLIBCStrCat and frees it in its destructor, so every early return releases
// it.
struct Buffer {
    char *text = nullptr;
    int size = 0;
    ~Buffer() { kest::core::mem_free(text); }
};

int ports_to_str(const KEST_SERVICE_CONF_PORT *list, char *ports, int cbPorts, char *protos, int cbProtos) {
    // The first record's protocol must include TCP or UDP, because it sets the rule for all the
    // others.
    if (!list || !ports || !protos || cbPorts <= 0 || cbProtos <= 0 || (list->protocol & kBoth) == 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const int protocol = list->protocol;
    Buffer portText;
    for (const KEST_SERVICE_CONF_PORT *p = list; p; p = p->next) {
        if (p->protocol != protocol) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            KEST_LOG_ERR("Different protocol in port linked list" KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        // The widest item is a comma, two 11-character negative ints and a colon, 24 characters,
        // so 32 bytes hold it.
        char item[32];
        const char *sep = p == list ? "" : ",";
        // A range prints low end first: from 90, to 80 gives "80:90".
        if (p->is_range)
            std::snprintf(item, sizeof item, "%s%d:%d", sep, std::min(p->from, p->to), std::max(p->from, p->to));
        else
            std::snprintf(item, sizeof item, "%s%d", sep, p->from);
        if (KLIBCStrCat(&portText.text, &portText.size, item) != 0) {
            KEST_LOG_ERR("KLIBCStrCat fail!" KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
    }
    Buffer protoText;
    // Names follow table order, so TCP|UDP prints "tcp,udp" whichever bit was set first.
    const int rows = KESTServiceConfProtoCount();
    for (int i = 0; i < rows; ++i) {
        int bit = 0;
        char name[8];
        if (KESTServiceConfProtoBitGet(i, &bit) != 0 || KESTServiceConfProtoNameGet(i, name, sizeof name) != 0)
            return -1;
        if (!(protocol & bit)) continue;
        // A comma goes in only when some name is already there.
        if ((protoText.text && *protoText.text && KLIBCStrCat(&protoText.text, &protoText.size, ",") != 0) ||
            KLIBCStrCat(&protoText.text, &protoText.size, name) != 0) {
            KEST_LOG_ERR("KLIBCStrCat fail!" KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
    }
    const std::size_t portLen = portText.text ? std::strlen(portText.text) : 0;
    const std::size_t protoLen = protoText.text ? std::strlen(protoText.text) : 0;
    // Both sizes are checked before either buffer is written, so a too-small buffer leaves both
    // outputs untouched. Each needs its length plus 1 for the terminator.
    if (portLen + 1 > static_cast<std::size_t>(cbPorts) || protoLen + 1 > static_cast<std::size_t>(cbProtos)) {
        KEST_SET_ERROR(KLIB_ERR_ARRAY_TOO_SMALL);
        KEST_LOG_ERR("input array too small" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    std::memcpy(ports, portText.text ? portText.text : "", portLen + 1);
    std::memcpy(protos, protoText.text ? protoText.text : "", protoLen + 1);
    return 0;
}

}  // namespace

extern "C" int KESTServiceConfPortsToStr(const KEST_SERVICE_CONF_PORT *pList, char *szPorts, int cbPorts,
                                         char *szProtos, int cbProtos) noexcept {
    return KEST_GUARDED(-1, ports_to_str(pList, szPorts, cbPorts, szProtos, cbProtos));
}
