// The resource fork's owner-execute preparation shared by the attribute
// calls: the HFS+ driver offers "<path>/rsrc" only while the data file has
// owner-execute, so root adds it for the access and puts the mode back.
#pragma once

#include <sys/stat.h>

#include "ea_internal.h"

namespace kest::sdk::ea {

// A failed attribute call's code, set with errno left as the call left
// it: 0x0700 no such value or file, 0xBF00 the buffer too small, 0x2100 a
// value there already, 0x0300 not allowed, 0x2A00 anything else. -1.
int attr_failed();

class ForkAccess {
public:
    // access is R_OK or W_OK: what the caller itself must be allowed.
    ForkAccess(const char *path, const struct stat &st, int access);
    // The same for a file already held (st its status).
    ForkAccess(int fd, const struct stat &st, int access);
    ~ForkAccess();
    ForkAccess(const ForkAccess &) = delete;
    ForkAccess &operator=(const ForkAccess &) = delete;
    bool ok() const { return ok_; }

private:
    // The file itself, reached through no link, so the mode goes onto it
    // and back onto it whatever its name leads to meanwhile.
    UniqueFd fd_;
    int held_ = -1;
    mode_t mode_;
    bool chmodded_ = false;
    bool ok_ = false;
    RootScope root_;
};

}  // namespace kest::sdk::ea
