// The metadata names that listings and copies pass over, in this order.
#pragma once

namespace kest::sdk::ea {
inline constexpr const char *kHiddenNames[] = {"@eaDir", "@tmp", ".KestravaWorkingDirectory"};
}  // namespace kest::sdk::ea
