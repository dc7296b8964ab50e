// Fixed names in a directory every local user may write (/tmp): what root
// reads or waits on there must not be anyone else's to plant. Private to the
// project; never installed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "kestfd.hpp"

namespace kest {

// Whether path lies under /tmp where anyone may have made the name first:
// in /tmp itself, or in a directory there that someone else owns or may
// write (a path through other directories is only as safe as they are).
bool in_shared_dir(const char *path);

// Whether an opened file may be believed: a regular file of root's or of
// the caller's that group and others cannot write.
bool shared_file_trusted(const struct stat &st);
// The same of a directory: root's or the caller's, and nobody else may write it.
bool shared_dir_trusted(const struct stat &st);

// Whether what st describes is root's alone: owned by root, and neither
// group nor others may write it. The one test of it, in its three forms: a
// regular file; a regular file with no second name (a hard link elsewhere
// would let its other owner's changes in); a directory.
bool root_only_file(const struct stat &st);
bool root_only_single_file(const struct stat &st);
bool root_only_dir(const struct stat &st);

// Opens a fixed name for reading without waiting (a FIFO never holds the
// caller) and without following a final link, and keeps it only when
// shared_file_trusted. Anything else of someone else's reads as absent: an
// invalid descriptor with errno ENOENT, and one log line naming the file. A
// name that is truly absent is not logged; a directory or other non-file of
// root's own fails with EISDIR or EINVAL, as a read of it would. st, when given, receives the file's status.
UniqueFd shared_file_open(const char *path, struct stat *st = nullptr);

// The same as a stdio stream, for callers that read lines.
UniqueFile shared_file_fopen(const char *path);

// Reads a file other users may make or write (in a shared place, in a
// share) whole, only when it can be the kind of file the caller reads:
// opened through no link at any component and without waiting
// (tree::open_file), a regular file with one name, at most max bytes. A
// larger file is not that kind: logged "<path> is larger than <max> bytes:
// ignored" and read as absent (ENOENT); the read never takes more than
// max + 1 bytes of memory or of the file. True with out holding the file;
// false with errno otherwise (EMLINK for a second name, ELOOP for a link,
// EINVAL or EISDIR for what is no file).
bool foreign_file_read(const char *path, std::size_t max, std::string &out);

// A directory under /tmp that may hold root's fixed names: root's (or the
// caller's) and writable by nobody else. Made with mode (set by chmod, not
// through the umask) when absent and make is true. False, logged, otherwise.
bool shared_dir_ready(const char *path, mode_t mode, bool make);

// Opens a directory under /tmp without following a link. With trusted, only
// one that shared_dir_ready would accept; otherwise an invalid descriptor
// with errno EPERM (the caller logs). Without, any directory (for callers
// that only remove entries, by name relative to it).
UniqueFd shared_dir_open(const char *path, bool trusted = true);

// Moves whatever is at path (someone's directory with their files in it, a
// link, a file) to a fresh "<path>.XXXXXX" without following it: mkdtemp
// (mkstemp for what is no directory) makes the stand-in that the rename
// replaces, so no guessed name can meet it. A directory that changed kind
// meanwhile fails (ENOTDIR, EISDIR) and is left. True when moved or when nothing was there; aside, when given, gets
// the new name.
bool shared_name_aside(const char *path, std::string *aside = nullptr);

// Puts from (root's fresh object, which nobody else can reach or replace,
// on path's file system) at path in one step, whatever is there:
// renameat2(RENAME_EXCHANGE) with what is there, RENAME_NOREPLACE when
// nothing is, so no plant, link or re-planter ever gets between. What was
// there is not followed; displaced, when given, gets where it now is (from,
// or empty when nothing was there). False with errno otherwise.
//
// A kernel without renameat2 (ENOSYS, or EINVAL from a file system without
// the flags) gets what plain rename can do: a non-directory at the name is
// replaced in one step (and dropped), anything rename cannot replace is
// moved aside by shared_name_aside first (displaced names where), a window a
// re-planter can win; the rounds then end in EEXIST.
bool shared_name_exchange(const char *from, const char *path, std::string *displaced = nullptr);

// Publishes the whole file from (written and closed in a RootTmpDir, or at
// a fresh mkstemp name beside path) at path by shared_name_exchange. What
// was there is removed without following; a directory is parked as it is at
// a fresh "<path>.XXXXXX" instead. Anything that was not a
// file of root's own is logged. False with errno when nothing was published.
bool shared_file_publish(const char *from, const char *path);

// Makes path hold text whole: written at a fresh "<path>.XXXXXX" beside it
// with mode (set by fchmod, whatever the umask), synced with its directory
// when sync is asked, then put there by shared_file_publish. Nothing is left
// at the fresh name on failure. kNotMade when no fresh file could be made,
// kNotWritten when it could not be written or published (errno says why).
enum class FreshFile { kPublished, kNotMade, kNotWritten };
FreshFile shared_file_create(const char *path, std::string_view text, mode_t mode, bool sync = false);

// For root: a directory under /tmp that holds root's fixed names, made with
// mode when absent. Anything else at the name (another user's directory,
// one others may write, a link, a file) is exchanged for root's directory,
// made at a fresh "<path>.XXXXXX" (shared_name_exchange), and stays there,
// logged, so that nobody's mkdir or re-planting stops root. Claims of one
// name by several processes are serialised by a root lock, so a directory
// one of them just made is never moved by another. False, logged, when the
// name cannot be claimed.
bool shared_dir_claim(const char *path, mode_t mode);

// A directory of root's own for temporaries that root renames into /tmp:
// "<prefix>.<pid>.XXXXXX" made by mkdtemp (0700), so no name in it can be
// taken first and nothing in it is anyone else's. Rename sources must lie on
// /tmp's file system, so prefix names a place in /tmp itself. The directory
// and whatever is left in it go with the object, in the process that made
// it only (a forked child that exits leaves its parent's alone).
class RootTmpDir {
public:
    RootTmpDir() = default;
    ~RootTmpDir() { remove(); }
    RootTmpDir(RootTmpDir &&other) noexcept : path_(std::move(other.path_)), maker_(other.maker_) {
        other.path_.clear();
    }
    RootTmpDir &operator=(RootTmpDir &&other) noexcept;
    RootTmpDir(const RootTmpDir &) = delete;
    RootTmpDir &operator=(const RootTmpDir &) = delete;

    // False with errno set when the directory cannot be made.
    bool make(const char *prefix);
    explicit operator bool() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    // The path of `leaf` inside it.
    std::string file(const char *leaf) const { return path_ + "/" + leaf; }
    void remove();

    // Removes what makers that are gone (killed before they cleaned up)
    // left under "<prefix>.<pid>.": root's own only, never followed; a live
    // process's and anyone else's stay. Root lists each directory it makes
    // (before making it) in root's lock directory, and the sweep reads that
    // list, never all of /tmp, whatever others put there.
    static void sweep(const char *prefix);

private:
    std::string path_;
    pid_t maker_ = 0;
};

// Connects a stream socket to a daemon's fixed name under /tmp, which
// anyone may have bound first. The connect never waits: a listener whose
// backlog is full is not answering (ETIMEDOUT at once). Each later send and
// receive on the descriptor waits at most timeout_ms (SO_SNDTIMEO,
// SO_RCVTIMEO; a receive that waited that long fails with EAGAIN). The listener must be root's or the caller's
// (SO_PEERCRED); anyone else's is logged, closed before a byte is sent and
// fails with EPERM. Other failures of connect keep its errno.
UniqueFd shared_socket_connect(const char *path, int timeout_ms);

namespace test {
// Makes shared_name_exchange act as on a kernel without renameat2.
void set_rename_exchange_missing(bool missing);
}  // namespace test

}  // namespace kest
