// The companions' carry for a copy that must arrive whole (a move, a share
// move), for the copy above ea. Not installed.
#pragma once

namespace kest::sdk::ea {

// KESTEACopy that fails when any companion does not arrive: 0 only when
// every one did. A move removes the source's companions only then, so a
// failure (-1, the error state says why: 0x2900 for a full volume) leaves
// them all where they were, and what arrived of them at the destination
// is removed again.
int copy_whole(const char *src, const char *dst, int move, int eaDirFlag, int srcType, int dstType, int fileIndex,
               int mediaIndex);

}  // namespace kest::sdk::ea
