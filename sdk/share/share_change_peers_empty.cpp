// The change-peers table as a program without shareops meets it: every
// slot empty.
#include "share_change_internal.h"

namespace kest::sdk::share {
namespace {

template <class... Args>
int absent(Args...) noexcept {
    KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
    return -1;
}

}  // namespace

constexpr ShareChangePeers change_peers_empty{absent, absent, absent, absent, absent, absent, absent,
                                              absent, absent, absent, absent, absent, absent, absent,
                                              absent, absent, absent, absent, absent};

}  // namespace kest::sdk::share
