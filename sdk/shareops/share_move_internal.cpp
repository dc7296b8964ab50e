/*
 * Builds the copy options that a move step hands to the copy, and tells a cancelled copy apart
 * from one that succeeded.
 */
#include "share_move_internal.h"

#include "share_internal.h"

namespace kest::sdk::share {

MoveOptions move_options(const KEST_COPY_OPTIONS *caller) {
    MoveOptions m{};
    if (caller) {
        m.opts = *caller;
        m.opts.copyAcl = 1;
        m.opts.move = 0;
        m.given = true;
    }
    // Set even without caller options, so the zero defaults also stop at the first error.
    m.opts.stopOnError = 1;
    return m;
}

bool MoveOptions::cancelled() const {
    if (!given || !opts.isCancelled || !opts.isCancelled()) return false;
    KEST_SET_ERROR(KEST_COPY_ERR_CANCELLED);
    return true;
}

}  // namespace kest::sdk::share
