// The services.d file reader and its port parser: a definition file as
// anyone who installs a package may write it. The first line is also parsed
// as a port list, whose printed form must parse back to itself.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "kestservice.h"

using kest::fuzz::check;

namespace {

bool terminated(const char *f, std::size_t n) { return std::memchr(f, '\0', n) != nullptr; }

void ports_round_trip(const std::string &spec) {
    KEST_SERVICE_CONF_PORT *list = nullptr;
    if (KESTServiceConfPortsGet(spec.c_str(), 1, &list) != 0) {
        check(list == nullptr);
        return;
    }
    check(list != nullptr);
    char ports[4096], protos[16];
    if (KESTServiceConfPortsToStr(list, ports, sizeof ports, protos, sizeof protos) == 0) {
        KEST_SERVICE_CONF_PORT *again = nullptr;
        check(KESTServiceConfPortsGet((std::string(ports) + "/" + protos).c_str(), 1, &again) == 0);
        // Printing keeps the list's order and parsing reverses it; a
        // range comes back with its smaller end first.
        auto norm = [](const KEST_SERVICE_CONF_PORT *p) {
            std::vector<std::array<int, 4>> v;
            for (; p; p = p->next) {
                check(p->from >= 0 && p->from <= 65535 && p->to >= 0 && p->to <= 65535);
                v.push_back({p->is_range, std::min(p->from, p->to * p->is_range), std::max(p->from, p->to * p->is_range),
                             p->protocol});
            }
            return v;
        };
        std::vector<std::array<int, 4>> a = norm(list), b = norm(again);
        std::reverse(b.begin(), b.end());
        check(a == b);
        KESTServiceConfPortListFree(again);
    }
    KESTServiceConfPortListFree(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string first(text.substr(0, text.find('\n')));
    first = first.substr(0, first.find('\0'));
    ports_round_trip(first);

    const std::string path = kest::fuzz::put_file("svc.sc", text);
    KEST_SERVICE_CONF *list = nullptr;
    if (KESTServiceConfGet(path.c_str(), &list) == 0) {
        check(list && !list->next && list->sections);
        check(terminated(list->support_key, sizeof list->support_key));
        for (const KEST_SERVICE_CONF_SECTION *s = list->sections; s; s = s->next) {
            check(*s->name && s->dst && terminated(s->title, sizeof s->title));
            check(terminated(s->desc_key, sizeof s->desc_key) && terminated(s->title_section, sizeof s->title_section));
            KEST_SERVICE_CONF_SECTION *copy = nullptr;
            check(KESTServiceComposeSectionInfo(s, &copy) == 0);
            KESTServiceConfSectionListFree(copy);
        }
    } else {
        check(list == nullptr);
    }
    KESTServiceConfListFree(list);
    kest::fuzz::remove_file(path);
    return 0;
}
