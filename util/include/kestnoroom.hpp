// Files root makes under /tmp, which anyone may fill: a failure for want of
// room there is said as such, not as a generic failure. Private to the
// project; never installed.
#pragma once

namespace kest {

// err is ENOSPC or EDQUOT.
bool no_room(int err) noexcept;

// Whether err says path, under /tmp (in root's own directories there as
// well), found no room; logged "no room in /tmp for <path>" when so.
// errno is kept.
bool tmp_no_room(const char *path, int err) noexcept;

}  // namespace kest
