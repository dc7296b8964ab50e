#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kestfd.hpp"
#include "kestproc.hpp"

namespace kest {

namespace {

// The first bytes of a file under /proc/<pid>/; empty when it is gone.
std::string_view read_small(int dir, const char *name, char *buf, std::size_t size) {
    const UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    ssize_t n;
    while ((n = ::read(fd.get(), buf, size)) < 0 && errno == EINTR) {
    }
    return n > 0 ? std::string_view(buf, static_cast<std::size_t>(n)) : std::string_view{};
}

// "pid (comm) state ...": comm may hold spaces and parentheses, so it ends
// at the last ')'.
bool named(int dir, std::string_view comm) {
    char buf[512];
    const std::string_view stat = read_small(dir, "stat", buf, sizeof buf);
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    return stat.substr(open + 1, close - open - 1) == comm;
}

// The real and effective uid of status's "Uid:" line are both 0: a set-uid
// program a user started under a daemon's name is still the user's.
bool roots(int dir) {
    char buf[4096];
    const std::string_view status = read_small(dir, "status", buf, sizeof buf);
    const std::size_t at = status.find("\nUid:");
    if (at == std::string_view::npos) return false;
    unsigned real = 1, effective = 1;
    const std::string line(status.substr(at + 5, status.find('\n', at + 5) - (at + 5)));
    return std::sscanf(line.c_str(), "%u %u", &real, &effective) == 2 && real == 0 && effective == 0;
}

}  // namespace

int root_process_running(const char *comm) {
    const UniqueDir proc(::opendir("/proc"));
    if (!proc) return -1;
    const int proc_fd = ::dirfd(proc.get());
    errno = 0;
    while (const struct dirent *e = ::readdir(proc.get())) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        // A process that ends meanwhile is simply not counted.
        const UniqueFd dir(::openat(proc_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir && named(dir.get(), comm) && roots(dir.get())) return 1;
        errno = 0;
    }
    return errno == 0 ? 0 : -1;
}

}  // namespace kest
