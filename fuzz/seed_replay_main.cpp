// A fuzz target's program in the test builds: each file of its seed corpus
// (the directory given) goes to LLVMFuzzerTestOneInput once, after the empty
// input libFuzzer also starts with, so that the sanitizer build compiles
// every target and checks its seeds without clang or libFuzzer. A directory
// without a seed fails: a target that nothing feeds proves nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

// An exact-sized copy, as libFuzzer gives, so a read past the input's end
// shows.
void feed(const std::vector<char> &bytes) {
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> seeds;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(argv[1], ec))
        if (e.is_regular_file()) seeds.push_back(e.path());
    if (ec || seeds.empty()) {
        std::fprintf(stderr, "%s: no seeds in %s\n", argv[0], argv[1]);
        return 1;
    }
    std::sort(seeds.begin(), seeds.end());
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    feed({});
    for (const auto &p : seeds) {
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], p.c_str());
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s: %s\n", argv[0], p.filename().c_str());
        feed(bytes);
    }
    return 0;
}
