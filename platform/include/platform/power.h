// Powering the machine off. Only the appliance build does it; the stand-in
// records the request in kPowerOffRecord (one line per call, so a test can
// count them after the work ran in another process) and returns.
#pragma once

namespace kest::platform {

inline constexpr const char kPowerOffRecord[] = "/run/kest-poweroff";

// Flushes the file systems and powers the machine off. Returns only when
// that failed (-1 with errno), or from the stand-in (0).
int power_off() noexcept;

}  // namespace kest::platform
