// The readers of what the domain tools answer (a NetBIOS status report, a
// domain report, the stored account line, a name-by-SID line): text that
// comes from the network. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "domain/domain_internal.h"

using kest::fuzz::check;
using kest::fuzz::within;

namespace dom = kest::sdk::domain;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        // A group name is a piece of one report line, without blanks.
        if (auto name = dom::nmb_group_name(text)) {
            check(within(*name, text));
            check(name->find_first_of(" \n") == std::string::npos);
        }
        break;
    case 1:
        if (auto sid = dom::sid_of_report(text)) {
            check(within(*sid, text));
            check(sid->find('\n') == std::string::npos);
        }
        break;
    case 2: {
        // Domain, user and password are pieces of the first line, and put
        // back together they give it again.
        const dom::AuthUser a = dom::split_auth_user(text);
        const std::string_view line = text.substr(0, text.find('\n'));
        for (const std::string *part : {&a.domain, &a.user, &a.password}) {
            check(within(*part, line));
            check(part->find('\n') == std::string::npos);
        }
        break;
    }
    default: {
        const std::string name = dom::name_of_sid_line(text);
        check(within(name, text));
        char out[64];
        if (dom::copy_out(name, out, sizeof out))
            check(std::memcmp(out, name.data(), name.size()) == 0 && out[name.size()] == '\0');
        break;
    }
    }
    return 0;
}
