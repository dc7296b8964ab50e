// The line reader of the web server's virtual-host files. Not installed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestfd.hpp"

namespace kest::sdk::service {

// Calls fn(line) for every line of the open file, its line end kept; stops
// early when fn answers false.
template <class Fn>
void for_each_line(FILE *f, Fn &&fn) {
    char *buf = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&buf, &cap, f)) >= 0) {
        std::string line(buf, static_cast<std::size_t>(n));
        if (!fn(line)) break;
    }
    std::free(buf);
}

// The text after the last blank, or without one after the last tab; npos
// when the line holds neither.
inline std::size_t value_start(const std::string &line) {
    std::size_t at = line.rfind(' ');
    if (at == std::string::npos) at = line.rfind('\t');
    return at == std::string::npos ? at : at + 1;
}

}  // namespace kest::sdk::service
