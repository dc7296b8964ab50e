// The network module's readers of outside text: the address and netmask
// checks, and the picker of nmblookup's lines (whose output comes from the
// network). The first byte picks the reader.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "kestcore.h"
#include "kestnet.h"
#include "net/net_internal.h"

using kest::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 2) {
    case 0: {
        int parts[4] = {};
        const int n = KESTNetSepIp(text.c_str(), parts);
        check(n >= 0 && n <= 4);
        if (KESTNetIsIpAddr(text.c_str()) == 1) {
            // A host address reads back as the same four bytes.
            int again[4] = {};
            check(KESTNetSepIp(text.c_str(), again) == 4);
            check(again[0] >= 1 && again[0] <= 223 && again[0] != 127);
            for (int p : again) check(p >= 0 && p < 256);
        }
        // The mask is rewritten in place, never past the text's own end.
        std::string mask = text;
        mask.push_back('\0');
        const std::size_t len = std::strlen(mask.c_str());
        if (KESTNetIsIpMask(mask.data()) == 1) {
            check(std::strlen(mask.c_str()) <= len);
            struct in_addr a {};
            check(::inet_pton(AF_INET, mask.c_str(), &a) == 1);
            int octets[4] = {};
            check(KESTNetSepIp(mask.c_str(), octets) == 4 && KESTNetCalMask(octets) > 0);
        }
        KESTNetIpFamilyGet(text.c_str());
        break;
    }
    default: {
        // The host is the text's first line; the rest is the report.
        const std::size_t nl = text.find('\n');
        const std::string_view host = std::string_view(text).substr(0, nl == std::string::npos ? 0 : nl);
        const std::string_view report = nl == std::string::npos ? std::string_view(text) : std::string_view(text).substr(nl + 1);
        for (const std::string &ip : kest::sdk::net::nmblookup_addresses(report, host)) {
            struct in_addr a {};
            check(::inet_pton(AF_INET, ip.c_str(), &a) == 1);
            check(report.find(ip) != std::string_view::npos);
        }
        break;
    }
    }
    return 0;
}
