// Small text helpers more than one subsystem needs. Private to the project.
#pragma once

#include <cstddef>
#include <string_view>

namespace kest::text {

// s begins with prefix; a null s begins with nothing.
inline bool starts_with(const char *s, std::string_view prefix) {
    return s && std::string_view(s).starts_with(prefix);
}

// A device path without its partition number: everything before the first
// digit ("/dev/sda3" -> "/dev/sda", "sdb" -> "sdb").
inline std::string_view without_partition_number(std::string_view path) {
    const std::size_t cut = path.find_first_of("0123456789");
    return cut == std::string_view::npos ? path : path.substr(0, cut);
}

}  // namespace kest::text
