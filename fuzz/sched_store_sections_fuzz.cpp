// The task store's one-pass section reader against the core's section
// enumeration and section reads over the same file: the same names in the
// same order, each with the same pairs.
//
// Input: the text of a task store file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backends_internal.h"
#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "kestcoreptr.hpp"

using kest::fuzz::check;

namespace {

using Pairs = std::map<std::string, std::string>;

Pairs pairs_of(const KLIB_SZ_HASH *h) {
    Pairs out;
    for (int i = 0; i < h->nBuckets; ++i)
        if (h->slots[i].key) out[h->slots[i].key] = h->slots[i].value ? h->slots[i].value : "";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::string path = kest::fuzz::put_file("scheduled_tasks", text);

    std::vector<std::pair<std::string, Pairs>> mine;
    const int r = kest::sched::store_each_section(text, [&](const char *name, const KLIB_SZ_HASH *h) {
        check(h != nullptr);
        mine.emplace_back(name, pairs_of(h));
        return mine.size() < 256 ? 1 : 0;
    });

    kest::ListPtr names(KLIBCSzListAlloc(1024));
    const int n = KLIBCFileEnumSection(path.c_str(), kest::inout(names));
    check((r < 0) == (n < 0));
    if (n < 0) return 0;
    check(mine.size() == static_cast<std::size_t>(std::min(n, 256)));
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const char *name = KLIBCSzListGet(names.get(), static_cast<int>(i));
        check(mine[i].first == name);
        kest::HashPtr hash(KLIBCSzHashAlloc(1024));
        const int got = KLIBCFileGetSection(path.c_str(), name, kest::inout(hash));
        check(got >= 0);
        check(pairs_of(hash.get()) == mine[i].second);
    }
    return 0;
}
