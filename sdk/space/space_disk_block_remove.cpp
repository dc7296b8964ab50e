#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

int disk_block_remove(const KLIB_SZ_LIST *pMembers) {
    if (!pMembers) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // All zero, magic included: the disk then reads as holding no block.
    return disk_block_write(pMembers, std::string(kBlockV4Size, '\0'));
}

}  // namespace

extern "C" int KESTSpaceDiskBlockRemove(const KLIB_SZ_LIST *pMembers) noexcept {
    return KEST_GUARDED(-1, disk_block_remove(pMembers));
}
