/*
 * Checks names that reach paths and commands, and picks IPv4 addresses for a host out of nmblookup
 * output. A name is accepted with 1 to max characters, none a slash, blank or control character.
 * An output line counts for a host when it holds the host's name directly followed by '<',
 * compared without case. From such a line, its first word is kept if it parses as an IPv4 address.
 */
#include "net_internal.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace kest::sdk::net {

bool plain_name(std::string_view name, std::size_t max) {
    if (name.empty() || name.size() > max) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Below 0x20 and 0x7F together are the ASCII control characters.
        return c == '/' || c == ' ' || u < 0x20 || u == 0x7F;
    });
}

namespace {

bool holds_name_then_angle(std::string_view line, std::string_view host) {
    if (host.empty() || line.size() <= host.size()) return false;
    // The loop stops with i plus the name's length still inside the line. Example: host "nas" in
    // "NAS<00>" matches at i 0, because line[3] is '<'.
    for (std::size_t i = 0; i + host.size() < line.size(); ++i) {
        if (line[i + host.size()] != '<') continue;
        bool same = true;
        for (std::size_t j = 0; j < host.size() && same; ++j)
            same = std::toupper(static_cast<unsigned char>(line[i + j])) ==
                   std::toupper(static_cast<unsigned char>(host[j]));
        if (same) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> nmblookup_addresses(std::string_view output, std::string_view host) {
    std::vector<std::string> out;
    while (!output.empty()) {
        const std::size_t nl = output.find('\n');
        const std::string_view line = output.substr(0, nl);
        // A last line without a newline is still read; npos then empties output and ends the loop.
        output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
        if (!holds_name_then_angle(line, host)) continue;
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        const std::size_t end = line.find_first_of(" \t", start);
        // With no blank after the first word, npos as the length keeps the rest of the line.
        const std::string word(line.substr(start, end == std::string_view::npos ? end : end - start));
        struct in_addr a {};
        if (::inet_pton(AF_INET, word.c_str(), &a) == 1) out.push_back(word);
    }
    return out;
}

}  // namespace kest::sdk::net
