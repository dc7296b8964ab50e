// Small helpers for tests that work on real files outside the sandbox.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace kest::testing {

// A fresh directory under /tmp, removed with everything in it at scope end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content, mode_t mode = 0644);
bool file_exists(const std::string &path);
// Returns once dir/name exists (made there or renamed into place), woken by
// the directory's own events rather than a clock: a file another process
// makes comes as late as a busy machine lets it. False when the directory
// cannot be watched.
bool wait_for_file(const std::string &dir, const std::string &name);
// n bytes of a fixed pseudo-random sequence: file contents whose every byte
// matters (a wrong copy, checksum or sample shows), the same on every run.
std::string pseudo_random_bytes(std::size_t n, unsigned seed);
// Environment entries that preload `lib` into a program run with them. A
// sanitized program takes a preload ahead of its runtime only when told so.
inline std::vector<std::string> preload_env(const std::string &lib) {
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char *given = std::getenv("ASAN_OPTIONS"); given && *given) asan += std::string(":") + given;
    return {"LD_PRELOAD=" + lib, asan};
}

}  // namespace kest::testing
