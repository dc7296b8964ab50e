#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <utility>
#include <vector>

#include "fs_internal.h"
#include "kestguard.hpp"
#include "kesttree.hpp"

namespace {

using Seen = std::set<std::pair<dev_t, ino_t>>;

// A folder being counted: its descriptor and the names it still holds.
struct Frame {
    kest::UniqueFd fd;
    std::vector<kest::tree::Entry> entries;
    std::size_t next = 0;
};

Frame frame_of(kest::UniqueFd fd) {
    Frame f{std::move(fd), {}, 0};
    if (!kest::tree::list(f.fd.get(), f.entries)) f.entries.clear();
    return f;
}

// By descriptor, without changing the process's directory, and with a
// stack of its own rather than the call stack: a tree nested as deep as a
// share's user likes ends in a subtree that cannot be opened (counted 0),
// never in a crash. A directory reached again through a link is counted
// once, so a link back into the tree ends.
uint64_t dir_size(kest::UniqueFd top, Seen &seen) {
    uint64_t total = 0;
    std::vector<Frame> stack;
    stack.push_back(frame_of(std::move(top)));
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next == f.entries.size()) {
            stack.pop_back();
            continue;
        }
        const kest::tree::Entry &e = f.entries[f.next++];
        if (e.name[0] == '.') continue;
        struct stat st;
        if (::fstatat(f.fd.get(), e.name.c_str(), &st, 0) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            total += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode) && seen.emplace(st.st_dev, st.st_ino).second) {
            kest::UniqueFd sub(::openat(f.fd.get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (sub) stack.push_back(frame_of(std::move(sub)));
        }
    }
    return total;
}

uint64_t full_size(const char *path) {
    kest::UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
        return 0;
    }
    Seen seen{{st.st_dev, st.st_ino}};
    return dir_size(std::move(fd), seen);
}

}  // namespace

extern "C" uint64_t KESTFSGetFullDirSize(const char *szDir) noexcept {
    if (!szDir || !*szDir) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    return KEST_GUARDED(uint64_t{0}, full_size(szDir));
}
