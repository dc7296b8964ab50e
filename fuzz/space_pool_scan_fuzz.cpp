// The pool store read as bytes: header, then records scanned up to the
// live count, each key and value ending at its width.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kestspace.h"
#include "space/space_internal.h"

namespace sp = kest::sdk::space;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An input shorter than one header is skipped, so pool_header_decode always has a whole header
    // to read.
    if (size < sizeof(sp::PoolHeaderDisk)) return 0;
    POOL_META_HEADER header{};
    sp::pool_header_decode(data, &header);
    if (std::memchr(header.szMagic, '\0', sizeof header.szMagic) == nullptr) __builtin_trap();
    const std::uint8_t *records = data + sizeof(sp::PoolHeaderDisk);
    const std::size_t bytes = size - sizeof(sp::PoolHeaderDisk);
    std::uint32_t live = 0;
    sp::pool_scan(
        header.count,
        [&](std::uint32_t i, std::uint8_t *out) {
            // Record i begins i record-widths past the header. The fit test is written as a
            // subtraction, so a large i cannot overflow at + width; a record that doesn't fit
            // whole yields false.
            const std::size_t at = static_cast<std::size_t>(i) * sizeof(sp::PoolRecordDisk);
            if (at >= bytes || bytes - at < sizeof(sp::PoolRecordDisk)) return false;
            std::memcpy(out, records + at, sizeof(sp::PoolRecordDisk));
            return true;
        },
        [&](std::uint32_t, const sp::PoolRecord &r) {
            // Keys and values must stay shorter than the field width, which leaves room for a
            // terminator.
            if (r.key.size() >= KEST_POOL_META_FIELD || r.value.size() >= KEST_POOL_META_FIELD) __builtin_trap();
            if (r.live()) ++live;
            return true;
        });
    // The scan is bounded by header.count, so more live records than that would mean a record was
    // counted twice.
    if (live > header.count) __builtin_trap();
    return 0;
}
