// The change-peers table as share alone has it: every slot empty until the
// module that holds the operations registers them.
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

// Constant-initialised: it is whole before any static initialiser runs,
// the one that registers the real operations included.
constinit ShareChangePeers change_peers = change_peers_empty;

void change_peers_register(const ShareChangePeers &peers) { change_peers = peers; }

}  // namespace kest::sdk::share
