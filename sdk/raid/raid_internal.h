// Helpers shared by the RAID operations. Not installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestraid.h"

namespace kest::sdk::raid {

inline constexpr char kMdadm[] = "/sbin/mdadm";
inline constexpr char kProcDevices[] = "/proc/devices";
inline constexpr char kProcPartitions[] = "/proc/partitions";

// The error code of an array whose level this system cannot judge.
inline constexpr int kErrUnsupportedLevel = KLIB_ERR_NOT_SUPPORTED;
// The system's code for a failed driver request or glob.
inline constexpr int kErrKernelCall = KLIB_ERR_UNICODE;

// N of "/dev/md<N>" when the path is exactly that (decimal digits only).
std::optional<int> md_number(std::string_view path);
// "md<N>" of a sysfs block name, exactly.
std::optional<int> md_name_number(std::string_view name);

// A device path handed to mdadm: "/dev/" and then [A-Za-z0-9._/:-], no
// empty, "." or ".." component and nothing that reads as an option.
bool device_path_ok(std::string_view path);

// The level bit of the driver's level number; nothing for another level.
std::optional<int> level_bit(int kernelLevel);

// Reads one line of "mdadm -E" into sb. 0; -1 (logged) for a line whose
// version or device role cannot be read.
int superblock_line(std::string_view line, RAID_SUPERBLOCK *sb);

// The partitionable-md major of a /proc/devices text; -1 when none.
int mdp_major_of(std::string_view text);

// The member device named by a /proc/partitions line: "/dev/" and the text
// from its first "sd", newline and trailing blanks cut. Nothing when the
// line has no "sd".
std::optional<std::string> partition_device_of(std::string_view line);

// Runs mdadm with args, its output and errors on /dev/null; 0 when it
// exited with 0.
int mdadm_action(std::initializer_list<std::string> args);

// The first line of path, at most max characters. Nothing (with errno) when
// it cannot be opened; an empty optional string when it cannot be read.
struct LineRead {
    bool opened = false;
    bool read = false;
    std::string line;
};
LineRead first_line(const char *path, int max);

}  // namespace kest::sdk::raid
