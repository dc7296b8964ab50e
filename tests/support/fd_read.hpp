// All that a descriptor gives until its end, for the test support and the
// sandbox harness alike. Header-only: the harness links no test library.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kest::testing {

// A regular file is read into one buffer sized from it: the tests read the
// sanitized updater (tens of MB), which a buffer grown step by step copies
// again at every step. Nothing on a read error.
inline std::optional<std::string> read_fd(int fd) {
    constexpr std::size_t kChunk = 65536;
    struct stat st {};
    std::string out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // Room to see the end without growing again.
        out.reserve(static_cast<std::size_t>(st.st_size) + kChunk);
        // Each fresh page costs a fault, dear in a virtual machine: tens of
        // MB are taken in huge pages where the kernel has them.
        const auto page = static_cast<std::uintptr_t>(2u << 20);
        const auto from = (reinterpret_cast<std::uintptr_t>(out.data()) + page - 1) & ~(page - 1);
        const auto to = (reinterpret_cast<std::uintptr_t>(out.data()) + out.capacity()) & ~(page - 1);
        if (to > from) ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
        out.resize(static_cast<std::size_t>(st.st_size));
    }
    std::size_t got = 0;
    for (;;) {
        // What the size promised, then whatever follows (a file that grew,
        // a pipe, a file that tells no size).
        if (got == out.size()) out.resize(got + kChunk);
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace kest::testing
