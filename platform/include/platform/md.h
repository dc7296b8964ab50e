// The md driver's requests on an array device /dev/md<N>.
//
// On the appliance kernel each request is an ioctl on the array. Elsewhere
// an array is stood in for as /dev/kestbios is: when /dev/md<N> is a unix
// stream socket, md_open connects to it and each request sends its number
// and record there and reads the answer back (result, errno, the record as
// the driver leaves it), so that a test can play the array, or answer
// ENODEV for one that is stopping. On any other descriptor the stand-in
// issues the real ioctl (BLKGETSIZE64 means the same on every kernel; the
// md numbers fail on a device that is not an array).
#pragma once

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstdint>

namespace kest::platform {

// The driver's array information (GET_ARRAY_INFO): 18 ints, no pointers.
struct MdArrayInfo {
    std::int32_t major_version, minor_version, patch_version, ctime;
    std::int32_t level, size, nr_disks, raid_disks, md_minor, not_persistent;
    std::int32_t utime, state, active_disks, working_disks, failed_disks, spare_disks;
    std::int32_t layout, chunk_size;
};
static_assert(sizeof(MdArrayInfo) == 72);

// The appliance driver's sync status: non-zero first while a sync runs,
// then the done and total counters.
struct MdSyncStatus {
    std::uint64_t running, done, total;
};
static_assert(sizeof(MdSyncStatus) == 24);

inline constexpr unsigned long kMdGetArrayInfo = _IOR(9, 0x11, MdArrayInfo);
inline constexpr unsigned long kMdRaidStatus = _IOR(9, 0x61, std::int32_t);
inline constexpr unsigned long kMdSyncStatus = _IOR(9, 0x60, MdSyncStatus);
inline constexpr unsigned long kMdBlockSize64 = BLKGETSIZE64;
static_assert(kMdGetArrayInfo == 0x80480911);
static_assert(kMdRaidStatus == 0x80040961);
static_assert(kMdSyncStatus == 0x80180960);

// The array device read-only (close-on-exec); -1 with errno.
int md_open(const char *path) noexcept;

// Issues request on fd with its record arg (_IOC_SIZE(request) bytes, handed
// back for a reading request). The request's result; -1 with errno.
int md_request(int fd, unsigned long request, void *arg) noexcept;

// The device number of the array behind fd (what fstat's st_rdev says on
// the appliance). 0; -1 with errno.
int md_device_number(int fd, dev_t *number) noexcept;

// The stand-in's exchange on the socket, for tests that play an array: the
// caller sends an MdStandInRequest and `size` record bytes and reads an
// MdStandInReply and `size` record bytes. The device number is asked with
// request kMdStandInDeviceNumber and an 8-byte record (major << 32 | minor).
struct MdStandInRequest {
    std::uint32_t request;
    std::uint32_t size;
};
struct MdStandInReply {
    std::int32_t result;
    std::int32_t error;  // errno when result is negative
    std::uint32_t size;
};
inline constexpr unsigned long kMdStandInDeviceNumber = _IOR(9, 0xFF, std::uint64_t);

}  // namespace kest::platform
