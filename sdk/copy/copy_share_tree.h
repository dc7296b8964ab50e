// The tree copy of a share move, for the share operations above the copy.
// Not installed.
#pragma once

#include "kestcopy.h"

namespace kest::sdk::copy {

// KESTCopyFileCopyDirectory for a move that removes its source afterwards:
// symbolic links and FIFOs arrive as what they are (never followed), and
// anything that does not arrive (a socket, a device, an entry that failed)
// fails the copy with KLIB_ERR_COPY_FAILED, so that no caller takes a
// partial copy for the whole share. A cancel is the caller's to ask.
int copy_share_tree(const char *src, const char *dst, const KEST_COPY_OPTIONS *pOpts);
// The same into the folder dstDir holds, at dstName (dst names it), as
// copy_directory_at.
int copy_share_tree(const char *src, int dstDir, const char *dstName, const char *dst,
                    const KEST_COPY_OPTIONS *pOpts);

}  // namespace kest::sdk::copy
