// Helpers shared by the LVM operations. Not installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestlvm.h"

namespace kest::sdk::lvm {

inline constexpr char kVgs[] = "/sbin/vgs";
inline constexpr char kPvs[] = "/sbin/pvs";
inline constexpr char kLvs[] = "/sbin/lvs";
inline constexpr char kLvm[] = "/sbin/lvm";
inline constexpr char kLvremove[] = "/sbin/lvremove";
inline constexpr char kVgremove[] = "/sbin/vgremove";
inline constexpr char kPvremove[] = "/sbin/pvremove";
inline constexpr char kDmsetup[] = "/sbin/dmsetup";
inline constexpr char kRm[] = "/bin/rm";
inline constexpr char kUmount[] = "/bin/umount";
inline constexpr char kMapperDir[] = "/dev/mapper";

using Args = std::vector<std::string>;

// The command as a line, for log lines.
std::string command_text(const Args &args);
// A report's standard output (errors to /dev/null); nothing when the tool
// could not be started.
std::optional<std::string> report(const Args &args);
// An action with its output and errors on /dev/null; true when it exited
// with 0.
bool action(const Args &args);
// The report's lines, newline cut.
std::vector<std::string_view> lines_of(std::string_view text);

// Names of LVM's character set ([A-Za-z0-9+_.-], not beginning with '-'),
// neither "." nor "..".
bool lvm_name_ok(std::string_view name);
// N of exactly "/dev/vg<N>".
std::optional<int> vg_path_number(std::string_view path);
// A device path for a tool argument: "/dev/" and [A-Za-z0-9._/:+-] without
// empty, "." or ".." components.
bool device_path_ok(std::string_view path);

// The fields of text cut at any of delims, empty ones dropped.
std::vector<std::string_view> fields(std::string_view text, std::string_view delims);

// One line of the VG report into sb (name, path, uuid, sizes). False when
// it lacks a field or its name is not an LVM name.
bool vg_report_line(std::string_view line, LVM_VG_SB *sb);
// One line of the LV report into lv (name, uuid, size). False when it lacks
// a field or its name is not an LVM name.
bool lv_report_line(std::string_view line, LVM_LV_INFO *lv);

// One "pv:vg:lv:origin" line of the PV report for exactly pv.
enum class LvLine { Other, NoLv, Short, Found };
struct LvOfPv {
    LvLine kind = LvLine::Other;
    std::string vg, lv;
};
LvOfPv lv_of_pv_line(std::string_view line, std::string_view pv);

// Copies text with its NUL into out when it fits; false otherwise.
bool copy_out(std::string_view text, char *out, std::size_t size);

}  // namespace kest::sdk::lvm
