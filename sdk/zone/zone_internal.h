// Helpers shared by the time-zone operations. Not installed.
#pragma once

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kestzone.h"

namespace kest::sdk::zone {

// The kestinfo lock as the zone's readers and its setter take it, and how
// long they wait for it.
inline constexpr unsigned kLockShared = KLIB_LOCK_KESTINFO | 1u | 4u;
inline constexpr unsigned kLockExclusive = KLIB_LOCK_KESTINFO | 2u | 4u;
inline constexpr int kLockSeconds = 5;

inline constexpr const char kZoneKey[] = "timezone";
// Longest zone file path, and longest zone name read back.
inline constexpr int kZonePathMax = 255;
inline constexpr int kZoneNameMax = 255;

// The zone file of a zone name, opened read-only beneath KEST_ZONE_DIR
// without following any link, and only when it is a regular file. The name
// reaches a path and a key line, so anything but components of
// [A-Za-z0-9._+-] (none empty, "." or "..") is refused without a look at the
// tree. Empty when refused or not there (errno says why).
UniqueFd zone_file_open(const char *zone) noexcept;

}  // namespace kest::sdk::zone
