// Helpers shared by the updater's operations. Not installed.
#pragma once

#include <unistd.h>

#include <string>

#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "updt.h"

namespace kest::updt {

using kest::UniqueFd;

// Takes (-1, waiting) or gives back (1) the boot-partition semaphore; false,
// logged, when it cannot be had.
bool boot_sem_change(short delta);

// Writes all of len bytes; false on any failure.
bool write_all(int fd, const char *data, std::size_t len);

// UPDTStateFileWrite with the choice to cut the file at the end of the new
// text (for contents that are not padded to blank out a longer old line).
int state_file_write(const char *path, const char *text, bool retry, bool truncate_tail);

// What the current boot-partition hold has taken (one hold per process).
struct BootHold {
    bool sem_held = false;
    bool flag_raised = false;
};
extern BootHold g_boot_hold;

// Lowers the install flag if the hold raised it and posts the semaphore if
// it holds it. false when the flag could not be lowered.
bool boot_hold_release();

// The program that prints a file's reference CRC and size, and whether it
// is given "-o 3". A stock cksum prints that CRC by default and rejects the
// option, so benchmarks on a plain host point this at it without the option.
struct CksumTool {
    std::string path = KEST_CKSUM_PROGRAM;
    bool option_o3 = true;
};
CksumTool &cksum_tool();

}  // namespace kest::updt
