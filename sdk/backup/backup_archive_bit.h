// The archive bit of a file or folder already open, for the copy, which
// clears it on the descriptor it copied from. Not installed; exported to
// the modules above backup.
#pragma once

namespace kest::sdk::backup {

// The file-control command 0x201 on fd, its answer ignored as the public
// calls ignore it (a file system without the bit has nothing to clear). 0,
// or -1 with 0x0900 when fd is no descriptor.
int clean_archive_bit(int fd) noexcept;

}  // namespace kest::sdk::backup
