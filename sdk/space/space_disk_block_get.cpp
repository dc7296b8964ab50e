/*
 * Reads the on-disk block from the whole disk that holds a member path and decodes it into a
 * KEST_BLOCK. The member must pass the external port check. Its whole disk is then opened
 * read-only and positioned at KEST_BLOCK_OFFSET, and up to kBlockSpan bytes are read and handed to
 * block_decode. The call returns 1 when a block was decoded, 0 when the disk holds none, and -1
 * with an error code otherwise.
 */
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kesthw.h"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

bool port_ok(const char *member) {
    const DISK_PORT_TYPE port = KESTExternalDiskPortCheck(member);
    // An unknown port or the boot port type is refused, and every other port type passes.
    return port != DISK_PORT_TYPE_UNKNOWN && port != DISK_PORT_TYPE_KESTBOOT;
}

int disk_block_get(const char *szMember, KEST_BLOCK *pBlock) {
    if (!szMember || !pBlock) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!port_ok(szMember)) {
        KEST_LOG_ERR("bad paramters: disk path: %s", szMember);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The reset comes before any disk access, so *pBlock is left reset, not stale, when a later
    // step fails.
    KESTSpaceBlockReset(pBlock);
    const std::string disk = whole_disk(szMember);
    kest::UniqueFd fd(::open(disk.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        KEST_LOG_ERR("Failed to open path: %s, errno=%m", disk.c_str());
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (::lseek(fd.get(), KEST_BLOCK_OFFSET, SEEK_SET) != KEST_BLOCK_OFFSET) {
        KEST_LOG_ERR("lseek failed: %s,  msg:%m", disk.c_str());
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    // The whole span at once; the decoder knows where the disk's bytes end.
    std::vector<std::uint8_t> bytes(kBlockSpan);
    const ssize_t read = kest::read_all(fd.get(), bytes.data(), bytes.size());
    const std::size_t got = read < 0 ? 0 : static_cast<std::size_t>(read);
    // A read error counts as zero bytes. Anything under 64 bytes is refused before decoding, while
    // a read shorter than the span is still decoded with its real length.
    if (got < 64) {
        KEST_LOG_ERR("failed to read kestblock into %s", disk.c_str());
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    switch (block_decode(bytes.data(), got, pBlock)) {
    case BlockRead::kBlock: return 1;
    case BlockRead::kNoBlock: return 0;
    case BlockRead::kBadVersion:
        KEST_LOG_ERR("bad kestblock version %d of %s", static_cast<int>(pBlock->version), disk.c_str());
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    // The three short cases only log here and break out to the shared read-failed error below.
    case BlockRead::kShortSpace: KEST_LOG_ERR("failed to read space info from disk kestblock"); break;
    case BlockRead::kShortLvm: KEST_LOG_ERR("failed to read LVM info into disk kestblock"); break;
    case BlockRead::kShortRaid: KEST_LOG_ERR("failed to read RAID Count from disk kestblock"); break;
    }
    KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
    return -1;
}

}  // namespace

extern "C" int KESTSpaceDiskBlockGet(const char *szMember, KEST_BLOCK *pBlock) noexcept {
    return KEST_GUARDED(-1, disk_block_get(szMember, pBlock));
}
