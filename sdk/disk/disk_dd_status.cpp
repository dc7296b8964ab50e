// Finding the status file of a disk-wiping runner.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "disk_internal.h"
#include "kestshared.hpp"
#include "kesttree.hpp"
#include "kestcore.h"

namespace kest::disk {

namespace {

// The pid of "kestdd.<name>.<pid>", or 0 when the entry is not the disk's.
pid_t status_pid(const char *entry, const std::string &prefix) {
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) return 0;
    const char *digits = entry + prefix.size();
    if (*digits == '\0') return 0;
    long pid = 0;
    for (const char *d = digits; *d; ++d) {
        if (*d < '0' || *d > '9') return 0;
        pid = pid * 10 + (*d - '0');
        if (pid > INT_MAX) return 0;
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

bool dd_status_find(const char *diskPath, DDStatus &out) {
    // Only root may place status files: a name planted by anyone else could
    // point the reader, and the kill, anywhere. Root takes back a directory
    // someone else made at the name, so that it hides no runner's status
    // for long: the runners write into root's own from then on.
    struct stat st {};
    if (::geteuid() == 0 && ::lstat(KEST_DISK_DD_STATUS_DIR, &st) == 0) kest::shared_dir_claim(KEST_DISK_DD_STATUS_DIR, 0755);
    kest::UniqueFd dir(kest::shared_dir_open(KEST_DISK_DD_STATUS_DIR));
    if (!dir) return false;

    const std::string prefix = std::string("kestdd.") + base_name(diskPath) + ".";
    std::vector<std::string> names;
    {
        kest::tree::Listing list(dir.get());
        if (list.error()) return false;
        kest::tree::Entry e;
        while (list.next(e))
            if (status_pid(e.name.c_str(), prefix) > 0) names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());

    for (const auto &name : names) {
        const pid_t pid = status_pid(name.c_str(), prefix);
        if (!KLIBCProcIsAliveByPid(pid)) {
            ::unlinkat(dir.get(), name.c_str(), 0);
            continue;
        }
        kest::UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat fst {};
        if (!fd || ::fstat(fd.get(), &fst) != 0 || !S_ISREG(fst.st_mode) || fst.st_uid != 0 || fst.st_nlink != 1)
            continue;
        out.file = std::string(KEST_DISK_DD_STATUS_DIR "/") + name;
        out.pid = pid;
        out.fd = std::move(fd);
        return true;
    }
    return false;
}

}  // namespace kest::disk
