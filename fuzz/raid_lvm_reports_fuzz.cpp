// The readers of what mdadm -E and the LVM2 tools print about disks that
// may come from anywhere: superblock lines, /proc/devices and
// /proc/partitions text, and the VG, LV and PV report lines. The first byte
// picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "kestlvm.h"
#include "kestraid.h"
#include "lvm/lvm_internal.h"
#include "raid/raid_internal.h"

using kest::fuzz::check;

namespace lvm = kest::sdk::lvm;
namespace raid = kest::sdk::raid;

namespace {

// True when a NUL lies within the field's size bytes, so reading the field as a C string stays
// inside it.
bool terminated(const char *s, std::size_t size) { return std::memchr(s, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte only picks the reader and is dropped; a std::string adds the terminating NUL
    // that the C readers need.
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // Five cases plus default: for example, data[0] = 11 gives 11 % 6 = 5, which goes to default.
    switch (data[0] % 6) {
    case 0: {
        RAID_SUPERBLOCK sb{};
        std::string_view rest(text);
        // Each line reaches the reader without its newline. For "a\nb" the reader gets "a", then
        // "b"; a last line with no newline is taken whole and empties rest.
        while (!rest.empty()) {
            const std::size_t nl = rest.find('\n');
            raid::superblock_line(rest.substr(0, nl), &sb);
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        }
        // Whatever the lines held, the string fields still end inside their buffers.
        check(terminated(sb.szUUID, sizeof sb.szUUID) && terminated(sb.szMdPath, sizeof sb.szMdPath));
        break;
    }
    case 1:
        check(raid::mdp_major_of(text) >= -1);
        break;
    case 2:
        if (auto dev = raid::partition_device_of(text)) check(dev->starts_with("/dev/sd"));
        break;
    case 3: {
        LVM_VG_SB sb{};
        // A VG line that is accepted must give a valid name whose path is "/dev/" plus that name.
        if (lvm::vg_report_line(text, &sb)) {
            check(terminated(sb.szName, sizeof sb.szName) && lvm::lvm_name_ok(sb.szName));
            check(std::string_view(sb.szPath) == "/dev/" + std::string(sb.szName));
        }
        LVM_LV_INFO lv{};
        if (lvm::lv_report_line(text, &lv)) check(lvm::lvm_name_ok(lv.szName));
        break;
    }
    case 4: {
        LVM_PV_SB pv{};
        if (KESTLvmPvParseLine(text.c_str(), &pv) == 0) {
            check(terminated(pv.szPVName, sizeof pv.szPVName) && terminated(pv.szVGPath, sizeof pv.szVGPath) &&
                  terminated(pv.szVGUUID, sizeof pv.szVGUUID));
            // An empty VG path is allowed; any other must begin "/dev/vg".
            check(pv.szVGPath[0] == '\0' || std::strncmp(pv.szVGPath, "/dev/vg", 7) == 0);
        }
        break;
    }
    default: {
        const lvm::LvOfPv found = lvm::lv_of_pv_line(text, "/dev/md2");
        // A Found result needs a non-empty LV, and the text must name "/dev/md2:".
        if (found.kind == lvm::LvLine::Found) check(!found.lv.empty() && text.find("/dev/md2:") != std::string::npos);
        LVM_PATH p{};
        if (KESTLvmPathParse(text.c_str(), &p) == 0) check(lvm::vg_path_number(p.szVGPath).has_value());
        break;
    }
    }
    return 0;
}
