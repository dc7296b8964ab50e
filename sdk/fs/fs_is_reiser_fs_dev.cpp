#include <cstring>

#include "fs_internal.h"
#include "kestdisk.h"

namespace {
// The appliance kernel's reiserfs variant keeps its superblock at 64 KiB.
constexpr unsigned kSuperblockSector = 128;
constexpr std::size_t kMagicOffset = 52;
constexpr char kMagic[] = "KeStRs2Fs";
}  // namespace

extern "C" int KESTFSIsReiserFSDev(const char *szDevPath) noexcept {
    unsigned char sector[512];
    if (KESTReadOneSectorFromDev(szDevPath, kSuperblockSector, sector) != 0) return 0;
    return std::memcmp(sector + kMagicOffset, kMagic, sizeof kMagic - 1) == 0 ? 1 : 0;
}
