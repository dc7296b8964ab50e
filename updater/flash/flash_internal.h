// What the flash engine's operations share. Not installed.
#pragma once

#include <cstdint>
#include <string>

#include "internal.h"

namespace kest::updt::flash {

inline std::uint32_t blocks_of(std::uint32_t bytes, std::uint32_t erase) {
    return erase ? static_cast<std::uint32_t>((static_cast<std::uint64_t>(bytes) + erase - 1) / erase) : 0;
}

inline std::string device_of(int row) { return "/dev/mtd" + std::to_string(row); }

// Partitions never resized.
bool fixed_partition(const UPDT_PATCH_INFO &row);

// <dir>/b@ckup and <dir>/b@ckup/mtd_<part>.
std::string backup_dir(const char *dir);
std::string backup_of(const char *dir, const UPDT_PATCH_INFO &row);

// Runs one shell line (logged as "szCmd=[...]"); true when it exits 0.
bool shell(const std::string &line);

// The size of a file; false when it cannot be examined.
bool file_size(const std::string &path, std::uint32_t &size);

}  // namespace kest::updt::flash
