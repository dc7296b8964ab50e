// The table of known partition layouts. Not installed.
#pragma once

#include <cstdint>

namespace kest::partition {

struct PartitionSpec {
    uint64_t start;  // sectors
    uint64_t size;   // sectors
    uint32_t id;
};

struct Layout {
    int version;
    int kind;
    uint64_t sizes[3];  // sectors; kept for the record, never compared
    PartitionSpec parts[3];
    int builtinStorage;
};

constexpr int kLayoutCount = 11;
extern const Layout kLayouts[kLayoutCount];

// 1 when the model's "support_buildin_storage" is "yes", else 0.
int builtin_storage();

}  // namespace kest::partition
