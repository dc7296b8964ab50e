// The line reader of the web server's virtual-host files. Not installed.
#pragma once

#include <cstddef>
#include <string>

#include "kestshared.hpp"

namespace kest::sdk::service {

// The most a virtual-host file may hold: a caller may name a file in a
// tree others write, where a sparse file would otherwise be read for ever.
inline constexpr std::size_t kVHostFileMax = 1u << 20;

// The file whole, read as kest::foreign_file_read reads (no link, no
// FIFO, one name, at most kVHostFileMax bytes). false with errno.
inline bool vhost_file_read(const char *file, std::string &text) {
    return kest::foreign_file_read(file, kVHostFileMax, text);
}

// Calls fn(line) for every line of text, its line end kept; stops early
// when fn answers false.
template <class Fn>
void for_each_line(const std::string &text, Fn &&fn) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        std::string line = text.substr(at, end - at);
        if (!fn(line)) break;
        at = end;
    }
}

// The text after the last blank, or without one after the last tab; npos
// when the line holds neither.
inline std::size_t value_start(const std::string &line) {
    std::size_t at = line.rfind(' ');
    if (at == std::string::npos) at = line.rfind('\t');
    return at == std::string::npos ? at : at + 1;
}

}  // namespace kest::sdk::service
