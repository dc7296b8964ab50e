// Space map texts as the system writes them under /tmp/space, for tests
// that put volumes in front of the code that looks them up.
#pragma once

#include <string>

namespace kest::testing::space_map {

inline constexpr char kPath[] = "/tmp/space/space_mapping.xml";

// The model's disk ports: sda..sdh internal, sdq on USB, no eSATA.
inline constexpr char kPorts[] = "internalportcfg=\"0xff\"\nusbportcfg=\"0x10000\"\nesataportcfg=\"0x0\"\n";

// The whole file around the <space> elements given.
inline std::string file(const std::string &spaces) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n" + spaces + "</spaces>\n";
}

// A volume on an array, RAID 1 unless said.
inline std::string raid_space(const std::string &dev, const std::string &ref, const std::string &uuid = "u",
                              const std::string &level = "raid1") {
    return "<space path=\"" + dev + "\" reference=\"" + ref + "\" ><device><raid path=\"" + dev + "\" uuid=\"" +
           uuid + "\" level=\"" + level + "\"></raid></device><reference><volume path=\"" + ref +
           "\" dev_path=\"" + dev + "\"></volume></reference></space>\n";
}

// The same with an array uuid of its own, from its number: "u2" for
// /dev/md2.
inline std::string md_space(const std::string &dev, const std::string &ref) {
    return raid_space(dev, ref, "u" + dev.substr(dev.rfind("md") + 2));
}

// A volume on a single internal disk's partition: its space's container is
// the internal one.
inline std::string disk_space(const std::string &dev, const std::string &ref) {
    return "<space path=\"" + dev + "\" reference=\"" + ref + "\" ><device></device><reference><volume path=\"" +
           ref + "\" dev_path=\"" + dev + "\"></volume></reference></space>\n";
}

// A volume on a volume group the map records as crashed.
inline std::string crashed_group_space(const std::string &ref) {
    return "<space path=\"/dev/vg2/volume_2\" reference=\"" + ref +
           "\" ><device><lvm path=\"/dev/vg2\" uuid=\"VG2\" designed_pv_counts=\"1\" status=\"crashed\" "
           "total_size=\"1\" free_size=\"0\" pe_size=\"4\"><raids><raid path=\"/dev/md7\" uuid=\"b\" "
           "level=\"raid5\"></raid></raids></lvm></device><reference><volumes></volumes></reference></space>\n";
}

}  // namespace kest::testing::space_map
