// An adapter's firewall rule file, as the firewall program or a restored
// backup leaves it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "kestfirewall.h"

using kest::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::string path = kest::fuzz::put_file("eth0.conf", text);
    KEST_FW_ADAPTER_RULES *rec = nullptr;
    const int n = KESTFirewallRuleGetByAdapter(kest::fuzz::private_dir().c_str(), "eth0", &rec);
    if (n >= 0) {
        check(rec != nullptr);
        int count = 0;
        for (const KEST_FW_RULES *r = rec->rules; r; r = r->next, ++count) {
            check(r->ports && r->protocol >= 1 && (r->enabled == 0 || r->enabled == 1));
            check(std::memchr(r->source, '\0', sizeof r->source) != nullptr);
            // What a "SYS:" rule keeps is a non-empty list of known names.
            if (std::strncmp(r->ports, "SYS:", 4) == 0) check(r->ports[4] != '\0' && r->ports[4] != ',');
        }
        check(count == n);
    } else {
        check(rec == nullptr);
    }
    KESTFirewallAdapterRulesFree(rec);
    kest::fuzz::remove_file(path);
    return 0;
}
