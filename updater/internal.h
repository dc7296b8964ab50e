// Helpers shared by the updater's operations. Not installed.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>

#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kestrootlock.hpp"
#include "kestrun.hpp"
#include "updt.h"

namespace kest::updt {

using kest::UniqueFd;

// How every child of the updater starts: nothing but -h's output reaches the
// terminal (updater.8), so what a child says there (mount's or umount's
// complaint, a patch script's chatter) goes to /dev/null; each failure has
// the updater's own line in the system log.
inline kest::Options quiet_child() {
    kest::Options o;
    o.output = kest::Output::DevNull;
    o.errors = kest::Errors::DevNull;
    return o;
}

// Takes (-1, waiting) or gives back (1) the boot-partition semaphore; false,
// logged, when it cannot be had.
bool boot_sem_change(short delta);

// What a fixed name under /tmp must be for root to use it.
enum class TmpKind { kFile, kDirectory };

// Opens path, a fixed name in the world-writable, sticky /tmp, as this
// process's own regular file with one link (read-write) or directory
// (read-only). Anything else holding the name (another user's, another type,
// a symbolic link, a file with several links or that others may write) is replaced in one exchange
// by root's own, made whole at a fresh "<path>.XXXXXX" with create_mode
// (a file's exactly, by fchmod; a directory's less the umask), and is removed without being followed (a directory stays
// with files in it under the fresh name). A missing name is made the same way; with
// create_mode -1 nothing is made, and what is there is only removed (a full
// directory renamed aside to "<path>.XXXXXX"), the name left missing. The empty fd, errno set, when the name is not ours after all
// (ENOENT: missing and not to be made).
UniqueFd tmp_name_claim(const char *path, TmpKind kind, int create_mode);

// UPDTStateFileWrite on a file already open for writing (0, -2 or -3), with
// the choice to cut the file at the end of the new text (for contents that
// are not padded to blank out a longer old line). For a file in a shared
// place (shared), root's writers exclude each other by the root lock
// kStateRootLock (-2 when it cannot be had) and write even when the file's
// flock, anyone's to hold, was not had in the tries; otherwise the flock
// alone decides.
inline constexpr const char kStateRootLock[] = "updstate";
int state_fd_write(int fd, const char *text, bool retry, bool truncate_tail, bool shared);

// Replaces the line of key in /tmp/update.message with key="value", or adds
// it, keeping every other line: the bytes KLIBCFileSetKeyValue writes with
// KLIB_FILE_FMT_QUOTED, through a name claimed with tmp_name_claim. 0 or -1.
int message_key_set(const char *key, const char *value) noexcept;

// The root lock every boot-partition hold takes first. The semaphore's key
// is a fixed number anyone may take again between root's removal and make;
// this lock is root's alone, so no failed semaphore lets two holders in.
inline constexpr const char kBootRootLock[] = "bootpart";

// What the current boot-partition hold has taken (one hold per process).
struct BootHold {
    std::optional<kest::RootLock> root_lock;
    bool sem_held = false;
    bool flag_raised = false;
};
extern BootHold g_boot_hold;

// Lowers the install flag if the hold raised it, posts the semaphore if it
// holds it and lets the root lock go. false when the flag could not be
// lowered.
bool boot_hold_release();

// The program that prints a file's reference CRC and size, and whether it
// is given "-o 3". A stock cksum prints that CRC by default and rejects the
// option, so benchmarks on a plain host point this at it without the option.
struct CksumTool {
    std::string path = KEST_CKSUM_PROGRAM;
    bool option_o3 = true;
};
CksumTool &cksum_tool();

// The test of KESTCksumTmpMatch on the first line of the tool's output, as
// fgets holds it: 0 when its first two words are crc and size, else
// KEST_CKSUM_ERR_MISMATCH. The line is cut up in place.
int cksum_line_match(char *line, const char *crc, const char *size);

}  // namespace kest::updt
