/*
 * Classifies a disk by the port it hangs on. The path is cut to its disk name, and the boot and
 * isd disks are recognised by prefix. For an sd disk, the letter picks a bit that is tested
 * against port bitmaps read once from the model configuration. An eSATA disk that an expansion
 * unit lists counts as that unit's.
 */
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "hw_internal.h"

using namespace kest::sdk::hw;

namespace {

// Bit n of each map stands for disk letter 'a' + n. Held for the process;
// read again while the USB map is 0.
struct PortMaps {
    uint64_t usb = 0;
    uint64_t esata = 0;
    uint64_t internal = 0;
    uint64_t cache = 0;
};
PortMaps g_maps;

// The value is parsed as hex, so "0x14" and "14" both set bits 2 and 4, which are disks sdc and
// sde.
bool read_map(const char *key, uint64_t *map) {
    char value[64] = {};
    if (KLIBCFileGetKeyValue(kModelConf, key, value, sizeof value, 0) <= 0) return false;
    *map = std::strtoull(value, nullptr, 16);
    return true;
}

bool load_maps() {
    // A usb map of 0 means the maps are not loaded, so a model whose usb map really is 0 rereads
    // the file on every call.
    if (g_maps.usb != 0) return true;
    if (!read_map("usbportcfg", &g_maps.usb)) {
        KEST_LOG_ERR("Get %s key from %s Error", "usbportcfg", kModelConf);
        return false;
    }
    // Only usbportcfg is required; the other maps default to holding no disks.
    if (!read_map("esataportcfg", &g_maps.esata)) g_maps.esata = 0;
    if (!read_map("internalportcfg", &g_maps.internal)) g_maps.internal = 0;
    if (!read_map("cacheportcfg", &g_maps.cache)) g_maps.cache = 0;
    return true;
}

// Bits outside 0 to 31 lie on no port, such as the negative bit an "sd" name followed by a digit
// produces.
bool on_port(uint64_t map, int bit) { return bit >= 0 && bit < 32 && ((map >> bit) & 1U); }

// The expansion units' list names name as a whole word ("sdc" is not "sdca").
bool listed_by_unit(const char *name) {
    char list[1024];
    if (KESTExternalDiskPortEnumEUnit(0, list, sizeof list) != 0) return false;
    const std::string_view want(name);
    std::string_view rest(list);
    // Each blank-separated word is compared whole; the list's trailing blank ends the walk with an
    // empty rest.
    while (!rest.empty()) {
        const std::size_t end = rest.find(' ');
        if (rest.substr(0, end) == want) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

extern "C" DISK_PORT_TYPE KESTExternalDiskPortCheck(const char *szDevPath) noexcept {
    if (!szDevPath) {
        KEST_LOG_ERR("device path should not be NULL");
        return DISK_PORT_TYPE_UNKNOWN;
    }
    // Disk paths are short; a longer one names no port.
    char disk[32];
    const std::string_view whole(szDevPath);
    // A path of 32 characters or more is refused, so the copy and its terminator fit in disk.
    if (whole.size() + 1 > sizeof disk) {
        KEST_LOG_ERR("buffer size of szDiskPath should be longer than string length of szPartPath");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return DISK_PORT_TYPE_UNKNOWN;
    }
    const std::string_view cut = kest::text::without_partition_number(whole);
    cut.copy(disk, cut.size());
    disk[cut.size()] = '\0';
    const char *name = disk;
    // Both "sdc" and "/dev/sdc" leave name pointing at "sdc".
    if (const char *dev = std::strstr(disk, "/dev/")) name = dev + 5;

    // The boot device is recognised before the maps load, so it needs no configuration.
    if (starts_with(name, "kestboot")) return DISK_PORT_TYPE_KESTBOOT;
    if (!load_maps()) return DISK_PORT_TYPE_UNKNOWN;
    if (starts_with(name, "isd")) return DISK_PORT_TYPE_ISD;
    if (!starts_with(name, "sd")) {
        KEST_LOG(LOG_DEBUG, "expected sdx or /dev/sdx, not %s, not match any port type", name);
        return DISK_PORT_TYPE_UNKNOWN;
    }
    // "sd" alone has no letter: no port holds it.
    const int bit = name[2] ? name[2] - 'a' : -1;
    // The maps are tested in a fixed order, eSATA, internal, USB and then cache, so a letter set
    // in several maps takes the first.
    if (on_port(g_maps.esata, bit))
        return listed_by_unit(name) ? DISK_PORT_TYPE_EUNIT : DISK_PORT_TYPE_ESATA;
    if (on_port(g_maps.internal, bit)) return DISK_PORT_TYPE_INTERNAL;
    if (on_port(g_maps.usb, bit)) return DISK_PORT_TYPE_USB;
    if (on_port(g_maps.cache, bit)) return DISK_PORT_TYPE_CACHE;
    return DISK_PORT_TYPE_NO_PORT;
}
