#include "testsupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kest::testing {

TempDir::TempDir() {
    char tmpl[] = "/tmp/kest-test.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Read into one buffer sized from the file: the test programs read the
// sanitized updater (tens of MB), which a stream copies step by step.
std::string read_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + path);
    struct stat st {};
    std::string out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out.reserve(static_cast<std::size_t>(st.st_size) + 65536);  // room to see the end
        out.resize(static_cast<std::size_t>(st.st_size));
    }
    std::size_t got = 0;
    for (;;) {
        // What the size promised, then whatever follows (a file that grew,
        // or one that tells no size).
        if (got == out.size()) out.resize(got + 65536);
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            if (n < 0) throw std::runtime_error("cannot read " + path);
            out.resize(got);
            return out;
        }
        got += static_cast<std::size_t>(n);
    }
}

void write_file(const std::string &path, const std::string &content, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

bool file_exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

}  // namespace kest::testing
