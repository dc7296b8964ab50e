#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kestfd.hpp"
#include "kestrewrite.hpp"
#include "share_internal.h"
#include "share_intent_internal.h"

namespace kest::sdk::share::intent {

namespace {

// The rm of a removal holds its file locked: open and locked here only once
// that rm is gone.
kest::UniqueFd removal_take(const std::string &file) {
    kest::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
}

// "<n>" is a removal; "<n>.XXXXXX" what a killed rewrite of one left.
bool removal_temporary(const std::string &name) { return name.find('.') != std::string::npos; }


}  // namespace

bool removals_left() {
    for (const std::string &n : dir_names(kIntentRemovals))
        if (removal_temporary(n) || removal_take(std::string(kIntentRemovals) + "/" + n)) return true;
    return false;
}

// The removals whose rm was killed or never started, finished here.
void removals_finish() {
    for (const std::string &n : dir_names(kIntentRemovals)) {
        const std::string file = std::string(kIntentRemovals) + "/" + n;
        if (removal_temporary(n)) {
            (void)::unlink(file.c_str());
            continue;
        }
        const kest::UniqueFd held = removal_take(file);
        if (!held) continue;
        std::ifstream in(file);
        for (std::string path; std::getline(in, path);) {
            if (!parked_place(path) || !is_dir(path)) continue;
            if (SHAREIRemoveDir(path.c_str(), 0) == -1)
                KEST_LOG_ERR("Failed to remove the dir which path=%s and type = [0]", path.c_str());
        }
        (void)::unlink(file.c_str());
    }
}

}  // namespace kest::sdk::share::intent

namespace kest::sdk::share {

using namespace intent;

std::string intent_removal_begin(const std::vector<std::string> &parked, kest::UniqueFd &held) {
    struct stat st {};
    if (::lstat(kIntentRemovals, &st) != 0) {
        if (::mkdir(kIntentRemovals, 0700) != 0 || !sync_parent_dir(kIntentRemovals).ok()) {
            KEST_LOG_ERR("Failed to mkdir [%s], errno=%m", kIntentRemovals);
            return {};
        }
    } else if (!S_ISDIR(st.st_mode)) {
        KEST_LOG_ERR("Refused path [%s]: no directory", kIntentRemovals);
        return {};
    }
    // Made under the exclusive share lock, and only that lock's holders
    // make them: a name free now stays free.
    std::string file;
    for (int n = 1; file.empty(); ++n) {
        std::string name = std::string(kIntentRemovals) + "/" + std::to_string(n);
        if (::lstat(name.c_str(), &st) != 0) file = std::move(name);
    }
    const RewriteStatus written = atomic_rewrite(file.c_str(), RewriteOwner::given(0, 0, 0600), [&](FILE *f) {
        for (const std::string &p : parked) std::fprintf(f, "%s\n", p.c_str());
        return true;
    });
    if (written.replaced()) held = removal_take(file);
    if (!written.ok() || !held) {
        KEST_LOG_ERR("Failed to record the share change in %s", file.c_str());
        held.reset();
        (void)::unlink(file.c_str());
        return {};
    }
    return file;
}


}  // namespace kest::sdk::share
