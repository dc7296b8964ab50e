// The metadata block decoder over the bytes a member disk holds at 20480,
// every version; a block read is written back and must read the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.hpp"
#include "kestspace.h"
#include "space/space_internal.h"

using kest::fuzz::check;

namespace sp = kest::sdk::space;

namespace {

// True when a NUL falls within the first width bytes, so strcmp on a fixed-size field cannot run
// past its array.
bool terminated(const char *s, std::size_t width) { return std::memchr(s, '\0', width) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KEST_BLOCK *b = KESTSpaceBlockAlloc();
    if (!b) return 0;
    // Only a fully decoded block is checked; any other BlockRead result just frees b.
    if (sp::block_decode(data, size, b) == sp::BlockRead::kBlock) {
        check(b->version >= 1 && b->version <= 4);
        check(terminated(b->szReference, sizeof b->szReference) && terminated(b->szVGPath, sizeof b->szVGPath) &&
              terminated(b->szVGUUID, sizeof b->szVGUUID) && terminated(b->szDescription, sizeof b->szDescription));
        std::string bytes;
        // Every block the decoder accepts must encode; the bytes then go into a fresh block, so
        // the comparison is not against b's own memory.
        check(sp::block_encode(b, &bytes));
        KEST_BLOCK *again = KESTSpaceBlockAlloc();
        if (again) {
            check(sp::block_decode(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), again) ==
                  sp::BlockRead::kBlock);
            check(std::strcmp(again->szReference, b->szReference) == 0 && again->type == b->type);
            // Only the item counts are compared, and pRaidUUIDs is dereferenced on both blocks, so
            // each decoded block is taken to carry that list.
            check(again->pRaidUUIDs->nItem == b->pRaidUUIDs->nItem);
            KESTSpaceBlockFree(again);
        }
    }
    KESTSpaceBlockFree(b);
    return 0;
}
