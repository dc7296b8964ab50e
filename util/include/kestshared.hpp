// Fixed names in a directory every local user may write (/tmp): what root
// reads or waits on there must not be anyone else's to plant. Private to the
// project; never installed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "kestfd.hpp"

namespace kest {

// Whether path lies under /tmp where anyone may have made the name first:
// in /tmp itself, or in a directory there that someone else owns or may
// write (a path through other directories is only as safe as they are).
bool in_shared_dir(const char *path);

// Whether an opened file may be believed: a regular file of root's or of
// the caller's that group and others cannot write.
bool shared_file_trusted(const struct stat &st);

// Opens a fixed name for reading without waiting (a FIFO never holds the
// caller) and without following a final link, and keeps it only when
// shared_file_trusted. Anything else of someone else's reads as absent: an
// invalid descriptor with errno ENOENT, and one log line naming the file. A
// name that is truly absent is not logged; a directory or other non-file of
// root's own fails with EISDIR or EINVAL, as a read of it would. st, when given, receives the file's status.
UniqueFd shared_file_open(const char *path, struct stat *st = nullptr);

// The same as a stdio stream, for callers that read lines.
UniqueFile shared_file_fopen(const char *path);

// A directory under /tmp that may hold root's fixed names: root's (or the
// caller's) and writable by nobody else. Made with mode (set by chmod, not
// through the umask) when absent and make is true. False, logged, otherwise.
bool shared_dir_ready(const char *path, mode_t mode, bool make);

// Opens a directory under /tmp without following a link. With trusted, only
// one that shared_dir_ready would accept; otherwise an invalid descriptor
// with errno EPERM (the caller logs). Without, any directory (for callers
// that only remove entries, by name relative to it).
UniqueFd shared_dir_open(const char *path, bool trusted = true);

}  // namespace kest
