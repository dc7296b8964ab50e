// md superblocks as the md tools write them, for fixtures that the real
// mdadm reads: version 1.2 (4 KiB into the device) and 0.90 (the last 64 KiB
// boundary of the device, less 64 KiB), checksums included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kest::testing {

struct MdMember {
    std::string uuid = "11111111:22223333:44445555:66667777";  // as mdadm prints it
    std::string name = "kest:2";  // 1.2 only
    int level = 5;                // the driver's level number (-1 linear, 0, 1, 4, 5, 6, 10)
    int raid_disks = 4;
    int role = 0;                 // position in the array; -1 a spare
    int dev_number = 0;           // the member's own number
    std::uint64_t events = 18;
    int preferred_minor = 2;      // 0.90 only
    std::uint64_t device_bytes = 8u << 20;
};

struct SuperblockBytes {
    std::size_t offset;
    std::string bytes;
};

SuperblockBytes md_superblock_1_2(const MdMember &m);
SuperblockBytes md_superblock_0_90(const MdMember &m);

}  // namespace kest::testing
