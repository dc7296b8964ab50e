// The real LVM2 tools on raw loop images inside the sandbox, with the
// reports that list LVs (none can be made here) and the LV, device-mapper
// and unmount actions as recording stand-ins.
#pragma once

#include <string>
#include <vector>

#include "kestlvm.h"
#include "sandbox_fixture.hpp"

namespace kest::lvm_test {

using kest::appliance::Sandbox;
using kest::appliance::StandIn;

inline constexpr char kSamples[] = "/.kest-samples";

// A model with RAID support, its data disks sda..sdh internal and sdq on USB.
inline void model(Sandbox &sb, bool raid = true) {
    StandIn tool;
    tool.out = raid ? "yes\n" : "no\n";
    sb.standin("/bin/get_key_value", tool);
    sb.write("/etc.defaults/kestinfo.conf",
             "internalportcfg=\"0xff\"\nusbportcfg=\"0x10000\"\nesataportcfg=\"0x0\"\n");
}

// /etc/lvm/lvm.conf for the root: devices scanned under /dev, no udev, no
// metadata backups.
inline void lvm_conf(Sandbox &sb) {
    sb.write("/etc/lvm/lvm.conf",
             "devices {\n"
             "    dir = \"/dev\"\n"
             "    scan = [ \"/dev\" ]\n"
             "    obtain_device_list_from_udev = 0\n"
             "    external_device_info_source = \"none\"\n"
             "    use_devicesfile = 0\n"
             "    sysfs_scan = 0\n"
             "    multipath_component_detection = 0\n"
             "    md_component_detection = 0\n"
             "    fw_raid_component_detection = 0\n"
             "}\n"
             "activation {\n"
             "    udev_sync = 0\n"
             "    udev_rules = 0\n"
             "    verify_udev_operations = 0\n"
             "    monitoring = 0\n"
             "}\n"
             "global {\n"
             "    use_lvmpolld = 0\n"
             "    event_activation = 0\n"
             "}\n"
             "backup {\n"
             "    backup = 0\n"
             "    archive = 0\n"
             "}\n");
    sb.mkdir("/run/lock/lvm", 0700);
}

// /bin/umount as a recording wrapper that accepts the appliance's -k and
// runs the real "umount -f <mount point>" (copied aside inside the root).
// The share encryption's tests unmount through it too.
inline void umount_wrapper(Sandbox &sb) {
    const std::string real = sb.real_tool_aside("/bin/umount");
    StandIn spec;
    // The last argument that is not an option is the mount point.
    spec.script = "m=; for a; do case $a in -*) ;; *) m=$a ;; esac; done; exec " + real + " -f \"$m\"";
    sb.standin("/bin/umount", spec);
}

// The real tools, with the LV-listing reports answered from samples:
// /.kest-samples/vgs-lvs-<vg> for "vgs <vg> -o lv_name,...", pvs-lvs for
// "pvs -o pv_name,vg_name,lv_name,origin".
inline void tools(Sandbox &sb) {
    lvm_conf(sb);
    sb.mkdir(kSamples);
    for (const char *t : {"/sbin/vgs", "/sbin/pvs", "/sbin/lvs", "/sbin/lvremove", "/sbin/dmsetup"})
        if (sb.exists(t)) sb.remove(t);
    StandIn vgs;
    vgs.script = std::string("case \"$*\" in *lv_name*) f=") + kSamples +
                 "/vgs-lvs-${2##*/}; [ -f \"$f\" ] && cat \"$f\"; exit 0 ;; esac; exec /sbin/lvm vgs \"$@\"";
    sb.standin("/sbin/vgs", vgs);
    StandIn pvs;
    pvs.script = std::string("case \"$*\" in *lv_name*) cat ") + kSamples +
                 "/pvs-lvs 2>/dev/null; exit 0 ;; esac; exec /sbin/lvm pvs \"$@\"";
    sb.standin("/sbin/pvs", pvs);
    sb.standin("/sbin/lvs", StandIn{0, "  Xy12Ab-cd34-Ef56-gh78-Ij90-kl12-Mn3456  \n", "", false, ""});
    sb.standin("/sbin/lvremove");
    sb.standin("/sbin/dmsetup");
}

// A real PV and VG on a raw image at device.
inline void real_vg(Sandbox &sb, const std::string &device, const std::string &vg, std::size_t bytes = 16u << 20) {
    sb.raw_image(device, bytes);
    auto pv = sb.run({"/sbin/lvm", "pvcreate", "-y", device});
    if (pv.exit_code != 0) throw std::runtime_error("pvcreate " + device + ": " + pv.err);
    if (vg.empty()) return;
    auto v = sb.run({"/sbin/lvm", "vgcreate", vg, device});
    if (v.exit_code != 0) throw std::runtime_error("vgcreate " + vg + ": " + v.err);
}

// Argument vectors recorded for a stand-in, argv[0] included.
inline std::vector<std::vector<std::string>> argvs(Sandbox &sb, const std::string &path) {
    std::vector<std::vector<std::string>> out;
    for (const auto &c : sb.calls(path)) out.push_back(c.argv);
    return out;
}

}  // namespace kest::lvm_test

namespace kest::lvm_test {

// Puts a stand-in where a real tool (or its link) is.
inline void replace(Sandbox &sb, const std::string &path, const StandIn &spec = {}) {
    if (sb.exists(path)) sb.remove(path);
    sb.standin(path, spec);
}

}  // namespace kest::lvm_test
