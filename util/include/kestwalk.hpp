// The one walk of a tree others can write: iterative, so no depth of
// folders a user nests can exhaust the stack, and with a few descriptors
// open whatever the depth (one per folder at a time; the way back climbs
// through "..", checked by device and inode). No link is followed, and no
// folder on another file system is entered unless the caller allows it; a
// mount a user made is refused before its file system is asked anything
// (its program may never answer).
// Each user is a small visitor. Private to the project; never installed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kesttree.hpp"

namespace kest::tree {

// The folder the walk is at, as a visitor sees it.
struct Folder {
    int fd;                   // the folder (O_RDONLY|O_DIRECTORY), held by the walk
    int parent;               // the folder that holds it (in enter and leave only; -1 in entry)
    const struct stat &st;    // its status, from fd when it was opened
    const std::string &name;  // its name in parent
    const std::string &path;  // its path below the top ("" for the top, "a/b" below)
    std::size_t depth;        // 0 for the top
};

enum class Next {
    kGo,    // go on (in enter: walk the folder's entries)
    kSkip,  // in enter: leave the folder out (no entry or leave calls for it)
    kStop,  // end the walk here (walk answers -1 with ECANCELED)
};

class Visitor {
public:
    // A folder reached, before its entries are read.
    virtual Next enter(const Folder &f) = 0;
    // Each entry of a walked folder that is not walked as a folder: files,
    // links, FIFOs, anything else (e.type says which, from the listing).
    virtual Next entry(const Folder &at, const Entry &e) = 0;
    // The entries of a folder entered, as read, before any is visited: a
    // visitor that asks whether a name stands beside another reads it here
    // rather than looking again.
    virtual void listed(const Folder &, const std::vector<Entry> &) {}
    // A folder whose entries were all walked (f.fd and f.parent held).
    virtual Next leave(const Folder &f) = 0;
    // A folder entry of at that the walk does not enter: err is EXDEV (on
    // another device), ENAMETOOLONG (past the bound the caller gave), or
    // the errno of its open. kGo and kSkip pass over it; kStop ends the walk
    // with errno err.
    virtual Next refused(const Folder &at, const Entry &e, int err) = 0;

protected:
    ~Visitor() = default;
};

struct WalkOptions {
    bool cross_devices = false;            // enter folders on other devices too
    std::size_t max_path = SIZE_MAX;       // bytes of a folder's path below the top
    std::size_t max_depth = SIZE_MAX;      // levels of folders below the top
};

// Walks the folder name of parent: enter for it, then its entries (read
// whole before any is visited, so what a visitor adds or removes does not
// disturb the listing), each sub-folder walked in turn, then leave.
// 0 once walked; -1 with errno when the top cannot be opened as a folder
// (no link is taken for one: ELOOP or ENOTDIR), a folder cannot be read, the
// way back no longer leads to the folder it came from (ESTALE), or the walk
// was stopped (ECANCELED, or the err of refused).
int walk(int parent, const char *name, Visitor &v, const WalkOptions &opt = {});

}  // namespace kest::tree
