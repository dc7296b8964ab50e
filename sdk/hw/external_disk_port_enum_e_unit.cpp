/*
 * Gathers the disks that the expansion units report. Each scsi_host entry named host* is visited
 * in alphabetic order, and the kest_device_list key of its kest_pm_info file is read. That key
 * holds comma-separated /dev paths, which are cut to their letter names and appended to the
 * caller's buffer, each followed by a blank. The C entry point wraps the worker in KEST_GUARDED
 * with -1 as its failure value.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hw_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::hw;

namespace {

constexpr char kHostDir[] = "/sys/class/scsi_host/";

// Frees a scandir result at scope end.
struct Entries {
    struct dirent **list = nullptr;
    int count = 0;
    // Frees each entry that scandir allocated and then the array; count must be 0 when scandir has
    // failed.
    ~Entries() {
        for (int i = 0; i < count; ++i) std::free(list[i]);
        std::free(list);
    }
};

bool opens_read_write(const char *name) {
    const std::string dev = std::string("/dev/") + name;
    kest::UniqueFd fd(::open(dev.c_str(), O_RDWR | O_CLOEXEC));
    return static_cast<bool>(fd);
}

int port_enum_e_unit(int openCheck, char *szBuf, int cbBuf) {
    KEST_CHECK_PTR(szBuf, -1);
    KEST_CHECK_ARG(0 < cbBuf, -1);
    std::memset(szBuf, 0, static_cast<std::size_t>(cbBuf));
    Entries hosts;
    hosts.count = ::scandir(kHostDir, &hosts.list, nullptr, alphasort);
    if (hosts.count < 0) {
        // Reset so that the destructor does not walk a failed result.
        hosts.count = 0;
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    std::size_t used = 0;
    int added = 0;
    for (int h = 0; h < hosts.count; ++h) {
        const char *host = hosts.list[h]->d_name;
        if (::fnmatch("host*", host, 0) != 0) continue;
        const std::string info = std::string(kHostDir) + host + "/kest_pm_info";
        char devices[256] = {};
        if (KLIBCFileGetKeyValue(info.c_str(), "kest_device_list", devices, sizeof devices, 0) <= 0)
            continue;
        char *cursor = devices;
        while (char *item = KLIBCStrTokNext(&cursor, ",")) {
            char name[256];
            int end = 0;
            // Only the letters after "/dev/" are taken, so "/dev/sdc1" yields "sdc"; items without
            // that prefix are skipped.
            if (std::sscanf(item, "/dev/%255[a-zA-Z]%n", name, &end) != 1) continue;
            // With openCheck set, a disk whose node cannot be opened read-write is left out.
            if (openCheck && !opens_read_write(name)) continue;
            const std::size_t len = std::strlen(name);
            // Room is kept for the name, its blank and the zero that the memset left. With cbBuf
            // 8, "sda " fits (used becomes 4), but "sdb" then needs 4 + 3 + 1 = 8 and fails.
            if (used + len + 1 >= static_cast<std::size_t>(cbBuf)) {
                KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
                return -1;
            }
            std::snprintf(szBuf + used, static_cast<std::size_t>(cbBuf) - used, "%s ", name);
            used += len + 1;
            ++added;
        }
    }
    // A buffer with no names from any host is reported as not found.
    if (added == 0) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTExternalDiskPortEnumEUnit(int openCheck, char *szBuf, int cbBuf) noexcept {
    return KEST_GUARDED(-1, port_enum_e_unit(openCheck, szBuf, cbBuf));
}
