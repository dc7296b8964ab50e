// What the copying steps of a move share: the options they hand the copy;
// the parking of a folder in its volume's @tmp.
// Not installed.
#pragma once

#include <string>
#include <vector>

#include "kestcopy.h"

namespace kest::sdk::share {

// The copy options of the copying steps: the caller's, with ACL copy on
// and move off.
// Always handed to the copy, with stopOnError: without it the tree copy
// returns 0 whatever children failed, and the source would go.
struct MoveOptions {
    KEST_COPY_OPTIONS opts;
    bool given;
    const KEST_COPY_OPTIONS *get() const { return &opts; }
    // A copy that was cancelled reports success: it must not count as one.
    bool cancelled() const;
};
MoveOptions move_options(const KEST_COPY_OPTIONS *caller);

// The copy of the direct move step, which leaves the source where it is:
// 0, or -1 with what the copy left removed.
int move_copy_direct(const char *src, const char *dst, const KEST_COPY_OPTIONS *caller);

// Where the folder at path is parked: "<volume root>/@tmp/<last part>.<secs>",
// the first second from the clock's on whose name nothing holds and that
// is none of taken; "" when the path lies on no volume.
std::string park_name(const char *path, const std::vector<std::string> &taken);
// Parks the folder at exactly parked, a name directly in its volume's @tmp
// (made 0700), never over something there; with its metadata companions.
// 0, or -1 with the error set as KESTShareMove2Tmp sets it.
int park_at(const char *path, const std::string &parked);

}  // namespace kest::sdk::share
