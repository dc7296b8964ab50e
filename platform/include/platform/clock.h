// The kernel's time zone: the offset it applies to file times on file
// systems that keep local time, and that it hands to gettimeofday callers.
//
// Setting it changes the whole machine, so only the appliance build issues
// the call; the stand-in records the value in kKernelZoneRecord (a file, so
// a test can read it back after the work ran in another process).
#pragma once

namespace kest::platform {

inline constexpr const char kKernelZoneRecord[] = "/run/kest-kernel-zone";

// Sets the kernel's zone to minutes_west of UTC with no daylight-saving
// correction, the clock itself untouched (settimeofday with only the zone).
// 0, or -1 with errno.
int clock_kernel_zone_set(int minutes_west) noexcept;

}  // namespace kest::platform
