// Helpers shared by the core library's operations. Not installed.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <memory>

#include "kestcore.h"
#include "kestdiag.hpp"

namespace kest::core {

// The error state's three globals (one copy per process).
extern int g_error_code;
extern const char *g_error_file;
extern int g_error_line;

// Every allocation of the core goes through these so that tests can make one
// fail. They behave as malloc, calloc, realloc and free. Exported (though no
// public header declares them) so that the modules' shared library allocates
// what the core frees, through the same seam.
KLIB_API void *mem_alloc(std::size_t size);
KLIB_API void *mem_calloc(std::size_t count, std::size_t size);
KLIB_API void *mem_realloc(void *ptr, std::size_t size);
KLIB_API void mem_free(void *ptr);

// A malloc'ed string released at scope end.
using UniqueStr = std::unique_ptr<char, void (*)(void *)>;

// A private copy of str through mem_alloc; null (with 0x0200 set) when the
// allocation fails.
UniqueStr mem_strdup(const char *str);

namespace test {
// Lets `successes` more allocations succeed, then fails every later one until
// reset with -1.
void fail_allocations_after(long successes);
}  // namespace test

// Closes a descriptor when it goes out of scope.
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

}  // namespace kest::core
