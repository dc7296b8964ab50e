// The filling of share's change-peers table (share_change_peers.cpp). An
// object of this module that calls through change_peers includes this, so
// that a static link taking the object takes the filling as well: nothing
// else names it.
#pragma once

namespace kest::sdk::share {

extern const bool change_peers_filled;

namespace {
[[gnu::used]] const bool *const change_peers_filling = &change_peers_filled;
}  // namespace

}  // namespace kest::sdk::share
