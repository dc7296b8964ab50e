// What the build of the share database shares with the record's reader.
// Not installed.
#pragma once

#include <functional>

#include "kestshare.h"
#include "kestuser.h"

namespace kest::sdk::share {

// The account databases a build opens once for every section it reads:
// opened per section they cost more than the rest of the build.
// Also what else is the same for every section: the model's
// "support_usb_volume", and the database being built, already writable, so
// its records go in without a copy or a check of the handle each.
struct BuildAccounts {
    KEST_GROUP_DB *groups = nullptr;
    KEST_USER_DB *users = nullptr;
    bool usb_volume = false;
    KEST_SHARE_DB *db = nullptr;
};

// This thread's build in progress, or null.
BuildAccounts *&build_accounts();

namespace test {
// Called in KESTShareDBBuild each time smb.conf has been read to its end,
// before the stat that checks what was read. An empty function removes it.
// For the static libraries' tests only.
using BuildReadHook = std::function<void()>;
void set_build_read_hook(BuildReadHook hook);
}  // namespace test

}  // namespace kest::sdk::share
