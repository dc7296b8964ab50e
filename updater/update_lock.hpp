// One update of the appliance at a time. Not installed.
#pragma once

#include "kestfd.hpp"

namespace kest::updt {

// Beside the core's named locks, which are the system's own and stay as
// they are; the kernel lets go of it when its holder dies. Root's own lock
// of the same name in kRootLockDir (kestrootlock.hpp) decides; the /tmp
// file, which other programs may look for, is taken after it when /tmp
// has room for it.
inline constexpr char kUpdateLockDir[] = "/tmp/lock";
inline constexpr char kUpdateLockFile[] = "lock_update";

class UpdateLock {
public:
    enum class Result {
        kTaken,
        kBusy,     // another process holds it
        kRefused,  // the lock file or its directory is not root's own, or cannot be had
    };

    // Takes the lock without waiting and holds it for as long as this
    // object lives. Logs why when it is not taken.
    Result take();

private:
    UniqueFd own_;
    UniqueFd fd_;
};

}  // namespace kest::updt
