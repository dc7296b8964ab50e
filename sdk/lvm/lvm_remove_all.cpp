#include <string_view>

#include "kestguard.hpp"
#include "kesthw.h"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int remove_all() {
    // A PV whose removal keeps failing is found again on every pass: no more
    // passes than the first pass found PVs, and one more.
    int passes_left = -1;
    for (;;) {
        if (KESTLvmPvScan() != 0) return -1;
        LVM_PV_SB_LIST *list = nullptr;
        const int count = KESTLvmPvSbEnum(&list);
        if (count < 0) return -1;
        if (passes_left < 0) passes_left = count + 1;
        int removed = 0;
        for (LVM_PV_SB_LIST *node = list; node; node = node->next) {
            const LVM_PV_SB *pv = node->pv;
            const DISK_PORT_TYPE port = KESTExternalDiskPortCheck(pv->szPVName);
            if (port < DISK_PORT_TYPE_INTERNAL || port > DISK_PORT_TYPE_USB) continue;
            if (std::string_view(pv->szVGPath).starts_with("/dev/vg")) KESTLvmRemove(pv->szVGPath, nullptr);
            KESTLvmPvRemove(pv->szPVName);
            ++removed;
        }
        KESTLvmPvSbListFree(list);
        if (removed == 0) return 0;
        if (--passes_left == 0) {
            KEST_LOG_ERR("Failed to remove %d PVs", removed);
            KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
            return -1;
        }
    }
}

}  // namespace

extern "C" int KESTLvmRemoveAll(void) noexcept { return KEST_GUARDED(-1, remove_all()); }
