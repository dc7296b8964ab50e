// An event-log ring file as anyone who can write /var/log may leave it: an
// append or a shrink over it. A shrink that succeeds leaves a well-formed
// flat ring; an append never reads or writes outside what it may.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "kestlog1.h"
#include "kestsleep.hpp"

using kest::fuzz::check;

namespace {

std::uint32_t le(const std::string &b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// A shrunk ring: the header, then whole records from 16 to its end.
void check_flat(const std::string &b) {
    check(b.size() >= 16 && b.compare(0, 4, "KEST") == 0 && le(b, 8, 4) == 16 && le(b, 12, 4) == b.size());
    for (std::size_t at = 16; at < b.size();) {
        check(at + 24 <= b.size());
        const std::uint32_t len = le(b, at, 2);
        std::uint32_t strings = le(b, at + 8, 2) + le(b, at + 10, 2);
        for (int i = 0; i < 4; ++i) strings += le(b, at + 16 + 2 * i, 2);
        check(len >= 24 && at + len <= b.size() && 24 + strings == len);
        at += len;
    }
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    // Nothing here waits for a lock or a retry, or looks the user up in
    // the account databases.
    kest::test::set_sleeper([](unsigned) {});
    ::setenv("USERNAME", "fuzz", 1);
    const bool shrink = data[0] & 1;
    const std::uint32_t amount = static_cast<std::uint32_t>(data[1] | data[2] << 8 | (data[3] & 0x3) << 16);
    const std::string_view file(reinterpret_cast<const char *>(data + 4), size - 4);
    const std::string path = kest::fuzz::put_file("ring.log", file);
    if (shrink) {
        if (KESTLogShrink(amount, path.c_str()) == 0) check_flat(slurp(path));
    } else {
        const std::uint32_t limit = 42 + amount;
        const std::string s1(data[0] >> 1, 's');
        KESTLogAppend(path.c_str(), limit, 1, 0x11100001, s1.c_str(), nullptr, "", "x");
    }
    kest::fuzz::remove_file(path);
    return 0;
}
