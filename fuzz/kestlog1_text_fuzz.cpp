// An event text from the language files, expanded with the event's strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "kestlog1/kestlog1_internal.h"

using kest::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The text, then up to four strings, split at NULs; a string of one
    // byte 0x01 stands for a null one.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 5) {
            parts.emplace_back();
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    const char *args[4] = {};
    std::size_t longest = 0;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "\x01") continue;
        args[i - 1] = parts[i].c_str();
        longest = std::max(longest, parts[i].size());
    }
    const std::string &text = parts[0];
    const std::string out = kest::sdk::kestlog1::expand_text(text, args);
    const char *none[4] = {};
    check(kest::sdk::kestlog1::expand_text(text, none) == text);
    // Each placeholder takes two bytes of the text.
    check(out.size() <= text.size() + text.size() / 2 * longest);
    if (longest == 0) check(out == text);
    return 0;
}
