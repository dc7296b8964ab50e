// Helpers shared by the core library's operations. Not installed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <memory>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestshared.hpp"
#include "kesttree.hpp"

namespace kest::core {

// A malloc'ed string released at scope end.
using UniqueStr = std::unique_ptr<char, void (*)(void *)>;

// A private copy of str through mem_alloc; null (with 0x0200 set) when the
// allocation fails.
UniqueStr mem_strdup(const char *str);

using kest::UniqueFd;

// Open flags for a file whose path outside input may have planted: a FIFO's
// open returns at once instead of waiting for its other end, and a terminal
// never becomes the controlling one. A reader then keeps the descriptor only
// when fstat says regular file (links followed; /proc's files are regular):
// a FIFO, device or socket is no file of ours, and would block or never end.
// Regular files ignore O_NONBLOCK, so reads and writes go on as without it.
inline constexpr int kOpenNoWait = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The mode of a file the core makes under /tmp, set by fchmod whatever the
// umask: 0644 less what the creation mask takes, and never writable by its
// group or others, since the readers there refuse such a file
// (kest::shared_file_trusted).
inline mode_t shared_made_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0644 & ~mask;
}

// A file the caller names (its configuration, log, pid or database file),
// resolved by kest::tree::resolve_named's rule: a link followed only where
// nobody else could have put it, none below a folder others can write.
// trusted: the caller's path names the same entry at every call.
struct CallerFile {
    UniqueFd fd;
    struct stat st {};
    bool trusted = false;
    bool made = false;  // made just now by this call
};

// Opens it with flags (kOpenNoWait among them); O_CREAT makes it first,
// exclusively, when absent (0666 less the umask; in a shared directory
// shared_made_mode()). In a folder others can write only a regular file is
// kept (else EINVAL, EISDIR for a folder), and never a second name of a
// file its writers could not change (EPERM). O_TRUNC is applied only once
// the file is kept. st is the file's status.
CallerFile open_caller_file(const char *path, int flags);
// The same for a path the caller has resolved already (n from
// kest::tree::resolve_named(path)), whose folder it goes on using.
CallerFile open_caller_file(const kest::tree::Named &n, const char *path, int flags);

// Opens it read-only (kOpenNoWait) as open_caller_file does, for readers:
// in one call wherever kest::tree::open_named can (a file of a single
// name), the folder judged only for a file of several. st is its status;
// anything not regular is left to the caller to refuse.
UniqueFd open_caller_read(const char *path, struct stat &st);

// Opens path with flags (no O_CREAT), making it first when absent.
inline UniqueFd open_or_make(const char *path, int flags) { return open_caller_file(path, flags | O_CREAT).fd; }

// The most read of a file that is not root's or the caller's alone: none of
// the library's own files comes near it, and a user's sparse or growing
// file costs no more.
inline constexpr std::size_t kForeignReadMax = std::size_t{16} << 20;

// Encodes into the one buffer the Base64 string and byte encoders hand back
// (overwritten by the next call); null when the text does not fit.
const char *base64_encode_shared(const void *data, int length, int blString);

}  // namespace kest::core
