/*
 * Writes an encoded block image to the whole disk of each listed member, one disk at a time, and
 * is the shared writer for both setting and zeroing the block. Each member is checked, then its
 * whole disk is opened write-only, positioned at KEST_BLOCK_OFFSET, written in full, flushed with
 * fsync and closed before the next member is handled. Whole disks that belong to an md array
 * numbered above 100 are skipped without error.
 */
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kesthw.h"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

struct GlobFree {
    void operator()(glob_t *g) const { ::globfree(g); }
};

// A whole disk handed to an array numbered above 100 carries that array's
// own superblock where the block would go.
bool whole_disk_member_of_big_array(const char *member) {
    // The "/dev/" prefix is dropped so the name matches the sysfs "dev-<name>" entries; for
    // example "/dev/sdc" is looked for as ".../md/dev-sdc".
    const char *name = std::strncmp(member, "/dev/", 5) == 0 ? member + 5 : member;
    glob_t g{};
    // The deleter frees the glob result on every return path, including the early return inside
    // the loop.
    std::unique_ptr<glob_t, GlobFree> owner(&g);
    // No match or a glob error gives false: with no array there is no disk to skip.
    if (::glob("/sys/block/md*", 0, nullptr, &g) != 0) return false;
    for (std::size_t i = 0; i < g.gl_pathc; ++i) {
        const char *md = g.gl_pathv[i] + std::strlen("/sys/block/md");
        char *end = nullptr;
        const long n = std::strtol(md, &end, 10);
        // Only a name that is "md" followed by a whole number counts. "md101" passes as 101, while
        // "md100", "md5" or a name with text after the digits is skipped.
        if (end == md || *end != '\0' || n <= 100) continue;
        const std::string dev = std::string(g.gl_pathv[i]) + "/md/dev-" + name;
        struct stat st;
        if (::stat(dev.c_str(), &st) == 0) return true;
    }
    return false;
}

bool write_full(int fd, const std::string &bytes) {
    int err = 0;
    // write_all reports through err whether the write that stopped it failed or returned 0.
    if (kest::write_all(fd, bytes.data(), bytes.size(), &err) == static_cast<ssize_t>(bytes.size())) return true;
    // ret is what the write that stopped returned: -1, or 0 for a disk that took no more.
    KEST_LOG_ERR("Failed to write string: ret = %d(total should be %d), errno=%m", err ? -1 : 0,
                 static_cast<int>(bytes.size()));
    return false;
}

}  // namespace

namespace kest::sdk::space {

int disk_block_write(const KLIB_SZ_LIST *pMembers, const std::string &bytes) {
    // A failure on any member returns -1 at once, and disks earlier in the list keep what was
    // written to them. An empty list writes nothing and returns 0.
    for (int i = 0; i < pMembers->nItem; ++i) {
        const char *member = pMembers->items[i];
        // A null entry is logged and skipped without setting an error, so it does not fail the
        // call.
        if (!member) {
            KEST_LOG_ERR("BAD PARAMETERS");
            continue;
        }
        if (whole_disk_member_of_big_array(member)) continue;
        const DISK_PORT_TYPE port = KESTExternalDiskPortCheck(member);
        if (port == DISK_PORT_TYPE_UNKNOWN || port == DISK_PORT_TYPE_KESTBOOT) {
            KEST_LOG_ERR("bad paramters: disk path: %s", member);
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        const std::string disk = whole_disk(member);
        // The descriptor is later released into an explicit close, so a failing close is reported
        // and the holder does not close it a second time.
        kest::UniqueFd fd(::open(disk.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd) {
            KEST_LOG_ERR("Failed to open path: %s, errno=%m", disk.c_str());
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        if (::lseek(fd.get(), KEST_BLOCK_OFFSET, SEEK_SET) != KEST_BLOCK_OFFSET) {
            KEST_LOG_ERR("lseek failed: %s,  msg:%m", disk.c_str());
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
        // The block must be on the disk before the next one is touched.
        if (!write_full(fd.get(), bytes) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
            KEST_LOG_ERR("failed to write kestblock into %s", disk.c_str());
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
    }
    return 0;
}

}  // namespace kest::sdk::space

namespace {

int disk_block_set(const KLIB_SZ_LIST *pMembers, const KEST_BLOCK *pBlock) {
    if (!pMembers || !pBlock) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::string bytes;
    // An encoding failure is reported as an invalid argument, and no disk is touched.
    if (!block_encode(pBlock, &bytes)) {
        KEST_LOG_ERR("bad paramters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return disk_block_write(pMembers, bytes);
}

}  // namespace

extern "C" int KESTSpaceDiskBlockSet(const KLIB_SZ_LIST *pMembers, const KEST_BLOCK *pBlock) noexcept {
    return KEST_GUARDED(-1, disk_block_set(pMembers, pBlock));
}
