// The resource fork's owner-execute preparation shared by the attribute
// calls: the HFS+ driver offers "<path>/rsrc" only while the data file has
// owner-execute, so root adds it for the access and puts the mode back.
#pragma once

#include <sys/stat.h>

#include "ea_internal.h"

namespace kest::sdk::ea {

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
