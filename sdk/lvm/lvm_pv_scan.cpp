/*
 * Runs the LVM tool's pvscan once. A failed run is logged with the command's text and errno, and
 * is reported as a child failure with -1.
 */
#include <cerrno>

#include "kestguard.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int pv_scan() {
    const Args args{kLvm, "pvscan"};
    if (!action(args)) {
        KEST_LOG_ERR("Failed to '%s', errno=[%d]", command_text(args).c_str(), errno);
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTLvmPvScan(void) noexcept { return KEST_GUARDED(-1, pv_scan()); }
