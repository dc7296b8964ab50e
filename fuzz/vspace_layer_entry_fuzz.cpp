// A layer-file line: its entry cut out, parsed into the hash and the item
// chain, written back in table order and parsed again to the same layers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kestcore.h"
#include "kestspace.h"
#include "space/space_internal.h"

namespace sp = kest::sdk::space;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line(reinterpret_cast<const char *>(data), size);
    const auto entry = sp::layer_line_entry(line);
    if (!entry) return 0;
    const std::string text(entry->c_str());  // as a C string reads it
    KLIB_SZ_HASH *hash = KLIBCSzHashAlloc(1024);
    VSPACE_LAYER_ITEM *chain = nullptr;
    if (!hash) return 0;
    if (KESTVirtualSpaceLayerEntryParse(text.c_str(), &hash, &chain) == 0) {
        for (const VSPACE_LAYER_ITEM *it = chain; it; it = it->next) {
            check(it->type == sp::layer_type_of(it->szKey));
            check(std::strchr(it->szKey, ':') == nullptr && std::strchr(it->szValue, ',') == nullptr);
            check(KLIBCSzHashGetValue(hash, it->szKey) != nullptr);
        }
        if (KLIBCSzHashGetValue(hash, "SPACE")) {
            char *again_text = KESTVirtualSpaceLayerEntryToStr(hash);
            KLIB_SZ_HASH *again = KLIBCSzHashAlloc(1024);
            if (again_text && again && KESTVirtualSpaceLayerEntryParse(again_text, &again, nullptr) == 0) {
                check(sp::hash_value(again, "SPACE") == sp::hash_value(hash, "SPACE"));
                for (const sp::LayerName &l : sp::kLayerNames)
                    check(sp::hash_value(again, l.name) == sp::hash_value(hash, l.name));
            }
            KLIBCSzHashFree(again);
            std::free(again_text);
        }
    }
    KESTVirtualSpaceLayerItemFree(chain);
    KLIBCSzHashFree(hash);
    return 0;
}
