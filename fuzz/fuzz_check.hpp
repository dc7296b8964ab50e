// What a fuzz target asserts of a reader's result: a broken promise stops
// the run at once, with the input kept as a finding.
#pragma once

#include <string_view>

namespace kest::fuzz {

inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

// part lies inside whole, as a reader's piece of its input must.
inline bool within(std::string_view part, std::string_view whole) { return whole.find(part) != std::string_view::npos; }

}  // namespace kest::fuzz
