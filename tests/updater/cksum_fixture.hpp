// Lines of a checksum list computed independently of the verifier: the POSIX
// CRC that "cksum -o 3" prints, the size, and the sample at a chosen offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kest::updt::testing {

// Compiled optimised and without the sanitizers' checks in every build:
// patches carry the tens of MB of the sanitized updater, and a byte loop at
// -O0 under the sanitizers was most of an update test's time.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::optimize("O2"), gnu::no_sanitize("address", "undefined")]]
#elif defined(__clang__)
[[clang::no_sanitize("address", "undefined")]]
#endif
inline uint32_t posix_cksum_bytes(const char *data, std::size_t size, const uint32_t *t) {
    uint32_t crc = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + size;
    for (; p != end; ++p) crc = (crc << 8) ^ t[((crc >> 24) ^ *p) & 0xFF];
    for (uint64_t len = size; len != 0; len >>= 8) crc = (crc << 8) ^ t[((crc >> 24) ^ (len & 0xFF)) & 0xFF];
    return ~crc;
}

inline uint32_t posix_cksum(const std::string &data) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    return posix_cksum_bytes(data.data(), data.size(), table.data());
}

// A data line for a regular file with `content`, sampled at `at` (which
// must leave four bytes before the end, or be 0 for a file under 4 bytes).
inline std::string file_line(const std::string &name, const std::string &content, long long at) {
    long long sample = 0;
    if (content.empty()) {
        return std::to_string(posix_cksum(content)) + " 0 " + name + " 0 2767\n";
    }
    for (long long i = at; i < at + 4 && i < static_cast<long long>(content.size()); ++i)
        sample += static_cast<unsigned char>(content[static_cast<std::size_t>(i)]);
    const long long size = static_cast<long long>(content.size());
    return std::to_string(posix_cksum(content)) + " " + std::to_string(size) + " " + name + " " +
           std::to_string(at + size) + " " + std::to_string(sample) + "\n";
}

// A symbolic link: CRC 0, its length as size, its sample offset as sample.
inline std::string link_line(const std::string &name, const std::string &target, long long at) {
    const long long len = static_cast<long long>(target.size());
    return "0 " + std::to_string(len) + " " + name + " " + std::to_string(at + len) + " " +
           std::to_string(at) + "\n";
}

inline std::string fifo_line(const std::string &name) { return "0 0 " + name + " 51 1824\n"; }
inline std::string block_line(const std::string &name) { return "0 0 " + name + " 117 2552\n"; }
inline std::string char_line(const std::string &name) { return "0 0 " + name + " 130 1814\n"; }

}  // namespace kest::updt::testing

namespace kest::updt::testing {

// "#Kestcksum <sizes> <offset fields> <samples>" over the data lines of list.
inline std::string totals_line(const std::string &list) {
    long long size = 0, offset = 0, sample = 0;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find('\n', pos);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::string f[5];
        std::size_t p = 0;
        for (auto &w : f) {
            while (p < line.size() && line[p] == ' ') ++p;
            std::size_t e = line.find(' ', p);
            w = line.substr(p, e == std::string::npos ? std::string::npos : e - p);
            p = e == std::string::npos ? line.size() : e;
        }
        size += std::stoll(f[1]);
        offset += std::stoll(f[3]);
        sample += std::stoll(f[4]);
    }
    return "#Kestcksum " + std::to_string(size) + " " + std::to_string(offset) + " " +
           std::to_string(sample) + "\n";
}

}  // namespace kest::updt::testing
