/*
 * Wires share-change peer settling to the NFS rule-path and export-removal calls.
 */
#include "share_change_internal.h"

namespace kest::sdk::share {

SettlePeers settle_peers{KESTNFSRuleChangePath, KESTNFSExportsEntryRemove};

}  // namespace kest::sdk::share
