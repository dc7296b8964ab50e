/*
 * Decides whether the Super I/O EuP bits are set or cleared, using the board's EuP state, each
 * port's wake-on-LAN setting and the power-on schedule, then applies that choice through
 * KESTSuperIOEupControl. A port that wakes clears the bits. So does an enabled power-on entry when
 * the state is not 0. Otherwise the bits are set.
 */
#include <cstdio>

#include "hw_internal.h"
#include "platform/bios.h"

using namespace kest::sdk::hw;

namespace {

// The board's EuP state: 2 leaves it alone; with 1 (and others but 0) a
// power-on time needs the bits cleared. -1 when it cannot be asked.
int eup_state() {
    kest::UniqueFd fd(KESTExternalBiosOpen());
    if (!fd) return -1;
    std::int32_t answer = 0;
    if (kest::platform::bios_request(fd.get(), kest::platform::kBiosEupState, &answer) < 0) return -1;
    return answer;
}

bool any_port_wakes() {
    const int ports = KESTNetLanPortCountGet();
    // Ports are named eth0 up to one below the count, and the first port with WOL enabled ends the
    // search.
    for (int i = 0; i < ports; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "eth%d", i);
        if (KESTNetWOLIsEnabled(name) == 1) return true;
    }
    return false;
}

}  // namespace

extern "C" int KESTModifyEupStatus(void) noexcept {
    const int answer = eup_state();
    if (answer < 0) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (answer == 2) return 0;
    // Checked before the port scan, so that a count of 0 or less is reported as an error rather
    // than read as no port waking.
    if (KESTNetLanPortCountGet() <= 0) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    if (any_port_wakes()) return KESTSuperIOEupControl(0);
    if (answer != 0) {
        KEST_POWER_SCHED on[KEST_POWER_SCHED_MAX];
        const int n = KESTAutoPowerConfGet(0, KEST_POWER_SCHED_MAX, on);
        if (n < 0) return -1;
        for (int i = 0; i < n; ++i)
            if (on[i].enabled == 1) return KESTSuperIOEupControl(0);
    }
    return KESTSuperIOEupControl(1);
}
