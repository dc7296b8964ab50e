// The web server's virtual-host files, which users edit through the web
// station: the Listen reader and the host reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "kestservice.h"

using kest::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::string path = kest::fuzz::put_file("vhost.conf", text);
    // Four slots match the limit passed, so the result must lie between -1 and 4.
    int ports[4] = {0, 0, 0, 0};
    const int n = KESTVHostPortGet(path.c_str(), ports, 4);
    check(n >= -1 && n <= 4);
    KEST_VHOST_INFO *list = nullptr;
    // The low bit of size picks the second argument, so inputs exercise both values.
    const int hosts = KESTServiceVHostInfoFileGet(path.c_str(), static_cast<int>(size & 1), &list);
    int count = 0;
    for (const KEST_VHOST_INFO *h = list; h; h = h->next, ++count) {
        check(h->port >= 0 && h->port <= 65535 && *h->server_name && *h->folder);
        check(h->server_name[0] != '*' && !std::strchr(h->folder, '/'));
    }
    // A failed read must leave no list; a successful one returns exactly the number of hosts it
    // links.
    check(hosts < 0 ? list == nullptr : hosts == count);
    KESTServiceVHostInfoFree(list);
    kest::fuzz::remove_file(path);
    return 0;
}
