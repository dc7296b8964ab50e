// Owners of descriptors and streams, closed when they go out of scope: the
// one spelling every subsystem uses. Private to the project; never installed.
#pragma once

#include <dirent.h>
#include <mntent.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace kest {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

namespace detail {
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
struct MntCloser {
    void operator()(FILE *f) const { ::endmntent(f); }
};
}  // namespace detail

// A stdio stream from fopen or fdopen.
using UniqueFile = std::unique_ptr<FILE, detail::FileCloser>;
// A directory stream from opendir or fdopendir.
using UniqueDir = std::unique_ptr<DIR, detail::DirCloser>;
// A mount table from setmntent.
using UniqueMntFile = std::unique_ptr<FILE, detail::MntCloser>;

}  // namespace kest
