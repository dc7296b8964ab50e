// Files root makes under /tmp, which anyone may fill: a failure for want of
// room there is said as such, not as a generic failure. Private to the
// project; never installed.
#pragma once

#include <atomic>

namespace kest {

// err is ENOSPC or EDQUOT.
bool no_room(int err) noexcept;

// Whether err says path, under /tmp (in root's own directories there as
// well), found no room; logged "no room in /tmp for <path>" when so.
// errno is kept.
bool tmp_no_room(const char *path, int err) noexcept;

// A lock whose /tmp side (path) found no room, decided by root's own lock
// alone: said once for each said flag, "no room in /tmp for <path>: <which>
// decided in /var/run/kestlock alone" (which: "the layer lock is").
void tmp_no_room_lock_alone(std::atomic<bool> &said, const char *path, const char *which) noexcept;

}  // namespace kest
