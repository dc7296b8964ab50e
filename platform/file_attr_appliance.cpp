// The appliance kernel's file-control commands and file-attribute system
// call (a 32-bit x86 number), libattr's calls, and the HFS+ driver's fork.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/file_attr.h"

#if !defined(__i386__)
#error "the appliance kernel's system calls exist only on its 32-bit x86 kernel"
#endif

namespace kest::platform {
namespace {
// Call 403 exists only on the 32-bit x86 kernel that the #error above requires.
constexpr long kNrFileAttr = 403;
// fcntl is given only a command with no third argument; the result comes back unchanged.
int file_control(int fd, int cmd) { return ::fcntl(fd, cmd); }
// Call 403 takes a path, so the descriptor is reached through its /proc/self/fd link; 32 bytes fit
// the 14-character prefix plus any int.
int file_attr_call(int fd, int cmd) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return static_cast<int>(::syscall(kNrFileAttr, self, cmd));
}
// The fork is addressed as a child path of the file, e.g. "a.txt" becomes "a.txt/rsrc".
std::string fork_of(const char *path) { return std::string(path) + "/rsrc"; }
}  // namespace

int file_archive_clear(int fd) noexcept { return file_control(fd, 0x201); }
int file_archive_set(int fd) noexcept { return file_control(fd, 0x202); }
int file_hidden_set(int fd) noexcept { return file_control(fd, 0x203); }
int file_system_set(int fd) noexcept { return file_control(fd, 0x204); }

// Both go through call 403 on the descriptor's path, differing only in the command passed.
int file_attr_hidden(int fd) noexcept { return file_attr_call(fd, 0x203); }
int file_attr_not_hidden(int fd) noexcept { return file_attr_call(fd, 0x206); }

// These four hand the name and buffers to the xattr calls unchanged and return their results.
ssize_t xattr_get(const char *path, const char *name, void *buf, std::size_t size) noexcept {
    return ::getxattr(path, name, buf, size);
}
int xattr_set(const char *path, const char *name, const void *value, std::size_t size, int flags) noexcept {
    return ::setxattr(path, name, value, size, flags);
}
int xattr_fset(int fd, const char *name, const void *value, std::size_t size, int flags) noexcept {
    return ::fsetxattr(fd, name, value, size, flags);
}
ssize_t xattr_list(const char *path, char *buf, std::size_t size) noexcept {
    return ::listxattr(path, buf, size);
}

// fork_of builds a std::string that may throw, and the function is noexcept, so any exception is
// reported as ENOMEM. *size is written only on success.
int rsrc_size(const char *path, off_t *size) noexcept {
    try {
        struct stat st;
        if (::stat(fork_of(path).c_str(), &st) != 0) return -1;
        *size = st.st_size;
        return 0;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

ssize_t rsrc_read(const char *path, void *buf, std::size_t size) noexcept {
    try {
        FILE *f = std::fopen(fork_of(path).c_str(), "rb");
        if (!f) return -1;
        // A single fread: a count below size without a stream error is returned as is, as at the
        // fork's end.
        const std::size_t n = std::fread(buf, 1, size, f);
        const bool bad = std::ferror(f) != 0;
        std::fclose(f);
        return bad ? -1 : static_cast<ssize_t>(n);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

int rsrc_write(const char *path, const void *data, std::size_t size) noexcept {
    try {
        // "w+b" creates or truncates the fork. Success needs every byte written and fclose to
        // succeed, since fclose flushes buffered data.
        FILE *f = std::fopen(fork_of(path).c_str(), "w+b");
        if (!f) return -1;
        const std::size_t n = std::fwrite(data, 1, size, f);
        const bool closed = std::fclose(f) == 0;
        return n == size && closed ? 0 : -1;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

}  // namespace kest::platform
