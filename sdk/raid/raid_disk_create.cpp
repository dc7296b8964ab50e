/*
 * Builds one member record from its sysfs directory, whose last path component must contain dev-.
 * The text after dev- becomes /dev/<name>, the state file picks one state bit, and the slot file
 * gives the slot, or -1 for none. A state or slot file that cannot be opened or read fails the
 * member with the open-failed or read-failed code.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kestguard.hpp"
#include "raid_internal.h"

using namespace kest::sdk::raid;

namespace {

// A state or slot file that cannot be opened or read fails the member.
bool read_line(const std::string &path, int max, std::string *line) {
    LineRead r = first_line(path.c_str(), max);
    if (!r.opened || !r.read) {
        KEST_SET_ERROR(r.opened ? KLIB_ERR_READ_FAILED : KLIB_ERR_OPEN_FAILED);
        return false;
    }
    *line = std::move(r.line);
    return true;
}

int disk_create(const char *szDir, RAID_DISK **ppDisk) {
    KEST_CHECK_PTR(szDir, -1);
    KEST_CHECK_PTR(ppDisk, -1);
    const std::string dir(szDir);
    const std::size_t slash = dir.rfind('/');
    const std::string_view leaf = std::string_view(dir).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t at = leaf.find("dev-");
    if (at == std::string_view::npos) {
        KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
        return -1;
    }
    const std::string device = "/dev/" + std::string(leaf.substr(at + 4));
    if (device.size() >= KEST_RAID_PATH_MAX) {
        KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
        return -1;
    }
    std::string state_line, slot_line;
    if (!read_line(dir + "/state", 31, &state_line)) return -1;
    // The words are tried in order, so a line holding both faulty and in_sync gives faulty, and a
    // line matching none of them keeps in_sync.
    int state = KEST_RAID_DISK_IN_SYNC;
    if (state_line.find("faulty") != std::string::npos) {
        state = KEST_RAID_DISK_FAULTY;
    } else if (state_line.find("error") != std::string::npos) {
        state = KEST_RAID_DISK_ERROR;
    } else if (state_line.find("in_sync") != std::string::npos) {
        state = KEST_RAID_DISK_IN_SYNC;
    } else if (state_line.find("spare") != std::string::npos) {
        if (!read_line(dir + "/slot", 63, &slot_line)) return -1;
        // A spare that holds a slot is being rebuilt into it; one whose slot reads none has no
        // slot.
        state = slot_line.find("none") != std::string::npos ? KEST_RAID_DISK_SPARE : KEST_RAID_DISK_REBUILDING;
    }
    if (!read_line(dir + "/slot", 63, &slot_line)) return -1;
    // The trailing newline is dropped so that a slot of none compares equal below and strtol turns
    // "3" into 3.
    if (!slot_line.empty() && slot_line.back() == '\n') slot_line.pop_back();
    RAID_DISK *disk = KESTRaidDiskListAlloc();
    if (!disk) return -1;
    std::memcpy(disk->szPath, device.c_str(), device.size() + 1);
    disk->state = state;
    disk->slot = slot_line == "none" ? -1 : static_cast<int>(std::strtol(slot_line.c_str(), nullptr, 10));
    *ppDisk = disk;
    return 0;
}

}  // namespace

extern "C" int KESTRaidDiskCreate(const char *szDir, RAID_DISK **ppDisk) noexcept {
    return KEST_GUARDED(-1, disk_create(szDir, ppDisk));
}
