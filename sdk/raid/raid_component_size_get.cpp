/*
 * Reads the per-member size of an open md array from sysfs and returns it in 512-byte sectors, or
 * 0 when any step fails. The array's device number picks the sysfs directory. On the
 * partitionable-md major that directory is md_d<minor/64>, so minor 128 gives md_d2; otherwise it
 * is md<minor>. That major is parsed once from the kernel's device list and cached for the
 * process.
 */
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "platform/md.h"
#include "raid_internal.h"

using namespace kest::sdk::raid;

namespace {

// The partitionable-md major, asked once per process (-1 unknown).
int g_mdp_major = -2;

int mdp_major() {
    // -2 means not yet asked. -1 is stored before reading and stays cached, so a failed open or a
    // list without mdp is not retried.
    if (g_mdp_major != -2) return g_mdp_major;
    g_mdp_major = -1;
    kest::UniqueFd fd(::open(kProcDevices, O_RDONLY | O_CLOEXEC));
    if (!fd) return g_mdp_major;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    g_mdp_major = mdp_major_of(text);
    return g_mdp_major;
}

uint64_t component_size_get(int fd) {
    dev_t number = 0;
    if (kest::platform::md_device_number(fd, &number) != 0) return 0;
    const unsigned major = ::major(number);
    const unsigned minor = ::minor(number);
    char path[128];
    const int mdp = mdp_major();
    if (mdp >= 0 && major == static_cast<unsigned>(mdp))
        std::snprintf(path, sizeof path, "/sys/block/md_d%u/md/component_size", minor >> 6);
    else
        std::snprintf(path, sizeof path, "/sys/block/md%u/md/component_size", minor);
    kest::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file) return 0;
    char value[51] = {};
    const ssize_t got = ::read(file.get(), value, 50);
    if (got <= 0 || got >= 50) return 0;
    return std::strtoull(value, nullptr, 10) * 2;
}

}  // namespace

extern "C" uint64_t KESTRaidComponentSizeGet(int fd) noexcept {
    return KEST_GUARDED(static_cast<uint64_t>(0), component_size_get(fd));
}
