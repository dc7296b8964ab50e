// The companions' carry for a copy that must arrive whole (a move, a share
// move), for the copy above ea. Not installed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "kestfd.hpp"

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

// carry for the entries of one source folder of a tree copy, by
// descriptor: the folder's "@eaDir" is opened and listed once, each entry's
// companions are opened relative to it, and they are written into the
// copy's "@eaDir", made and held likewise. An entry whose companions may be
// in an older form (a folder of its own beside a missing stream, a "._"
// file: dotted) is upgraded first, as carry does, on the same descriptors;
// a whole carry gathers the older form's attribute files into the copy's
// stream instead, leaving its source unchanged. It serves only
// where both ends keep streams in "@eaDir" and root copies; for anything
// else the caller calls carry. Its descriptors are given back (release)
// while the walk is below the folder, so that they stay bounded whatever
// the depth. A companion put in the source's "@eaDir" after it was read is
// not looked for.
class FolderCarry {
public:
    // The "@eaDir" of the source folder srcDir holds (srcSt its status), read.
    FolderCarry(int srcDir, const struct stat &srcSt, int srcType, int dstType);
    FolderCarry(FolderCarry &&) = default;
    FolderCarry &operator=(FolderCarry &&) = default;

    // carry for srcName of srcDir copied to dstName of dstDir (src and dst
    // their paths, for the log and the indexes): false when not served,
    // else true and *rc is what carry answers (the error state as it sets).
    bool carry(int srcDir, const char *srcName, int dstDir, const char *dstName, bool dotted, const char *src,
               const char *dst, int move, int fileIndex, int mediaIndex, bool whole, int dstFd, int *rc);
    void release();
    // After the folder's entries, for a move: its "@eaDir" removed when
    // nothing but a cover is left in it, as each carry by path would have.
    void finish(int srcDir);

private:
    bool held(int srcDir);
    int dst_ea(int dstDir, const char *dst);
    int stream(const std::string &from, const std::string &to, const char *src, const char *dst,
               const char *streamName, bool removeSrc, int dstDir);
    int own_dir(const std::string &from, const std::string &to, const char *src, const char *dst, bool move,
                bool whole, int dstDir, const std::vector<std::string> &skip);

    kest::UniqueFd srcEa_, dstEa_;
    struct stat srcDirSt_, srcEaSt_ {}, dstEaSt_ {};
    bool dstMade_ = false;
    std::unordered_set<std::string> names_;
    bool usable_ = false, pendingRemove_ = false;
};

}  // namespace kest::sdk::ea
