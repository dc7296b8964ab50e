/*
 * Programs the power-on record into the hardware through the control device. An enabled record has
 * each entry moved from local time to the hardware's UTC before it is sent, and the board's EuP
 * answer may clear the EuP bits. The scheduled power-on command follows in either case.
 */
#include <cstring>

#include "hw_internal.h"
#include "platform/bios.h"

using namespace kest::sdk::hw;

namespace {

// The record is copied bytewise into the platform's layout, so the two types must stay the same
// size.
static_assert(sizeof(kest::platform::BiosPowerOn) == sizeof(KEST_POWER_ON_HW));

// Sends the record and asks the EuP state; the device is closed before the
// caller opens it again. The state's answer, or -1 when the record failed.
int send_record(const KEST_POWER_ON_HW &hw, bool ask_eup) {
    kest::UniqueFd fd(KESTExternalBiosOpen());
    if (!fd) return -1;
    kest::platform::BiosPowerOn rec{};
    std::memcpy(&rec, &hw, sizeof rec);
    if (kest::platform::bios_request(fd.get(), kest::platform::kBiosPowerOnSet, &rec) < 0) {
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    if (!ask_eup) return 0;
    std::int32_t answer = 0;
    // A failed EuP query counts as answer 0, so the record still counts as sent.
    if (kest::platform::bios_request(fd.get(), kest::platform::kBiosEupState, &answer) < 0) return 0;
    return answer;
}

}  // namespace

extern "C" int KESTAutoPowerOnHWSet(const KEST_POWER_ON_HW *pRecord) noexcept {
    KEST_CHECK_PTR(pRecord, -1);
    const bool enabled = pRecord->enabled != 0;
    if (!enabled) {
        if (send_record(*pRecord, false) < 0) return -1;
    } else {
        KEST_CHECK_ARG(0 <= pRecord->count && pRecord->count <= KEST_POWER_SCHED_MAX, -1);
        KEST_POWER_ON_HW hw{};
        hw.count = pRecord->count;
        hw.enabled = pRecord->enabled;
        // The offset is taken once, so every entry is shifted by the same amount.
        const long offset = power_clock_offset();
        for (int i = 0; i < hw.count; ++i) hw.entries[i] = power_entry_to_hw(pRecord->entries[i], offset);
        const int answer = send_record(hw, true);
        if (answer < 0) return -1;
        // An answer of 1 from the board clears the Super I/O EuP bits; the outcome of that call is
        // not looked at.
        if (answer == 1) KESTSuperIOEupControl(0);
    }
    const int code = enabled ? KEST_HW_CMD_SCHED_POWERON_ON : KEST_HW_CMD_SCHED_POWERON_OFF;
    return KESTExternalHWCommandSend(code, 0, nullptr) < 0 ? -1 : 0;
}
