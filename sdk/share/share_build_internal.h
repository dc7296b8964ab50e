// What the build of the share database shares with the record's reader.
// Not installed.
#pragma once

#include "kestuser.h"

namespace kest::sdk::share {

// The account databases a build opens once for every section it reads:
// opened per section they cost more than the rest of the build.
struct BuildAccounts {
    KEST_GROUP_DB *groups = nullptr;
    KEST_USER_DB *users = nullptr;
};

// This thread's build in progress, or null.
BuildAccounts *&build_accounts();

}  // namespace kest::sdk::share
