// The companions' carry for a copy that must arrive whole (a move, a share
// move), for the copy above ea. Not installed.
#pragma once

namespace kest::sdk::ea {

// The folder that holds the companions of what stands beside it.
inline constexpr char kEaDirName[] = "@eaDir";

// KESTEACopy that fails when any companion does not arrive: 0 only when
// every one did. A move removes the source's companions only then, so a
// failure (-1, the error state says why: 0x2900 for a full volume) leaves
// them all where they were, and what arrived of them at the destination
// is removed again.
int copy_whole(const char *src, const char *dst, int move, int eaDirFlag, int srcType, int dstType, int fileIndex,
               int mediaIndex);

// KESTEACopy (or, whole, copy_whole) for a caller that knows more: dstFd,
// when not -1, is the destination held, and its archive bit goes on it;
// bare says the source's folder has no "@eaDir" and no "._" file of its
// name, so that where its companions live beside it there is none to look
// for. Neither error nor code differs from the call it stands for.
int carry(const char *src, const char *dst, int move, int eaDirFlag, int srcType, int dstType, int fileIndex,
          int mediaIndex, bool whole, int dstFd, bool bare);

}  // namespace kest::sdk::ea
