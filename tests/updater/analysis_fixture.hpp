// Appliance fixtures for the analysis and archive steps: version files, the
// RAID capability, the partition tool, and syslog lines without their line
// numbers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox_fixture.hpp"
#include "testsupport.hpp"

namespace kest::updt::testing {

using kest::appliance::Sandbox;
using kest::appliance::StandIn;

// Every syslog line so far, unnumbered ("version_check:N
// orgKOSVersion=200"): the line numbers are the code's own business.
inline std::vector<std::string> logged(Sandbox &sb) { return kest::appliance::unnumbered(sb.log_texts()); }

inline bool was_logged(Sandbox &sb, const std::string &line) {
    auto all = logged(sb);
    return std::find(all.begin(), all.end(), line) != all.end();
}

// Lines of the log that contain needle.
inline std::vector<std::string> logged_with(Sandbox &sb, const std::string &needle) {
    std::vector<std::string> out;
    for (const auto &l : logged(sb))
        if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
}

struct Version {
    std::string unique = "kest_x86_q4";
    std::string major = "6", minor = "2", phase = "0", build = "25556";
    std::string extract = "1024", package = "1024", indexdb = "16";
};

inline std::string patch_version_text(const Version &v) {
    return "unique=\"" + v.unique + "\"\nmajorversion=\"" + v.major + "\"\nminorversion=\"" + v.minor +
           "\"\nbuildphase=\"" + v.phase + "\"\nbuildnumber=\"" + v.build + "\"\nextractsize=\"" + v.extract +
           "\"\npackageextractsize=\"" + v.package + "\"\nindexdbextractsize=\"" + v.indexdb + "\"\n";
}

// The installed system below root ("" for the running one).
inline void write_system(Sandbox &sb, const Version &v, const std::string &root = "") {
    sb.write(root + "/etc.defaults/kestinfo.conf", "unique=\"" + v.unique + "\"\nsupport_raid=\"yes\"\n");
    sb.write(root + "/etc.defaults/VERSION", "majorversion=\"" + v.major + "\"\nminorversion=\"" + v.minor +
                                                 "\"\nbuildphase=\"" + v.phase + "\"\nbuildnumber=\"" + v.build +
                                                 "\"\n");
}

// The appliance's capability tool, answering supportraid.
inline void raid_support(Sandbox &sb, bool yes) {
    StandIn tool;
    tool.script = std::string("[ \"$2\" = supportraid ] && echo ") + (yes ? "yes" : "no") + " || echo no";
    sb.standin("/bin/get_key_value", tool);
}

// The partitioning tool listing partitions 1 and 3 of /dev/hda with these
// sizes and starts; an empty answer for anything else.
inline void hda_partitions(Sandbox &sb, long long p1_sectors, long long p3_start) {
    StandIn sfdisk;
    sfdisk.script = "[ \"$4\" = /dev/hda ] || exit 1; case \"$3\" in "
                    "-N1) echo '/dev/hda1   256  " + std::to_string(256 + p1_sectors - 1) + "  " +
                    std::to_string(p1_sectors) + "  fd  Linux raid autodetect';; "
                    "-N3) echo '/dev/hda3   " + std::to_string(p3_start) + "  " +
                    std::to_string(p3_start + 999999) + "  1000000  fd  Linux raid autodetect';; esac";
    sb.standin("/sbin/sfdisk", sfdisk);
}

// umount as the host has it, with its calls recorded.
inline void recorded_umount(Sandbox &sb) {
    sb.write("/usr/bin/umount.real", kest::testing::read_file("/usr/bin/umount"), 0755);
    StandIn umount;
    umount.script = "exec /usr/bin/umount.real \"$@\"";
    sb.standin("/bin/umount", umount);
}

inline bool mounted(Sandbox &sb, const std::string &where) {
    auto r = sb.run({"/bin/grep", "-c", " " + where + " ", "/proc/mounts"});
    return r.exited && r.exit_code == 0;
}

}  // namespace kest::updt::testing
