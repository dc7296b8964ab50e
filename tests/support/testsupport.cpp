/*
 * Helpers for tests: TempDir makes a fresh directory under /tmp and on destruction removes its
 * whole tree, ignoring errors. The file helpers read, write and test paths, throwing runtime_error
 * when a read or write cannot be done.
 */
#include "testsupport.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "fd_read.hpp"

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

// The watch is set before the first check, so a file that appears between the check and the read
// still wakes the loop. A read error other than EINTR ends the wait, and the last access decides
// the result.
bool wait_for_file(const std::string &dir, const std::string &name) {
    const int events = ::inotify_init1(IN_CLOEXEC);
    if (events < 0 || ::inotify_add_watch(events, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        if (events >= 0) ::close(events);
        return false;
    }
    const std::string path = dir + "/" + name;
    char buf[4096];
    while (::access(path.c_str(), F_OK) != 0)
        if (::read(events, buf, sizeof buf) < 0 && errno != EINTR) break;
    ::close(events);
    return ::access(path.c_str(), F_OK) == 0;
}

std::string read_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + path);
    auto content = read_fd(fd);
    ::close(fd);
    if (!content) throw std::runtime_error("cannot read " + path);
    return std::move(*content);
}

// The inner scope closes the stream before chmod runs; chmod's failure is ignored.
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

// Each byte is bits 16 to 23 of a linear congruential step, so equal n and seed give equal bytes.
// For example, seed 0 first becomes 12345, and 12345 >> 16 gives byte 0.
std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

}  // namespace kest::testing
