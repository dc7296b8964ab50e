// Helpers shared by the disk operations. Not installed.
#pragma once

#include <sys/types.h>

#include <string>

#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestcore/error.h"
#include "kestdisk.h"

static_assert(sizeof(KEST_DISK_PATH) == 16);

namespace kest::disk {

// Text after a leading "/dev/", or the whole text.
const char *skip_dev(const char *path);
// Text after the last '/', or the whole text.
const char *base_name(const char *path);

// Copies into out the device of a role: raidDev on a RAID system, plainDev
// on one without. 0, or KLIB_ERR_BUF_TOO_SMALL with out emptied.
int device_path_copy(char *out, int cbOut, const char *raidDev, const char *plainDev);

// A live wiping runner of a disk, found in the status directory.
struct DDStatus {
    std::string file;       // full path of its status file
    pid_t pid = 0;
    kest::UniqueFd fd;  // the status file, open for reading
};
// Finds the first status file of a live runner for the disk (name = the disk
// path after its last '/'), removing those of dead runners. false when none.
bool dd_status_find(const char *diskPath, DDStatus &out);

}  // namespace kest::disk
