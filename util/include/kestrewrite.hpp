// The one atomic rewrite of a file: the new content goes to a temporary
// "<path>.XXXXXX" beside the target, is flushed and synced, takes its owner,
// group and mode, replaces the target by rename, and the directory is synced
// so that the rename itself survives a crash. Readers and a crash see the old
// file or the new one, never a mix; every failure before the rename removes
// the temporary and leaves the target untouched. Private to the project.
//
// Results carry the step that failed and its errno, for each caller to map to
// its own codes and log lines.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kestfunction_ref.hpp"

namespace kest {

// The steps of a rewrite, in the order they happen.
enum class RewriteStep {
    kNone,     // nothing failed
    kTarget,   // stat of the target whose owner, group and mode are kept
    kTemp,     // mkostemp of the temporary (also: a path too long for one)
    kStream,   // fdopen of the temporary
    kWriter,   // the writer gave up (atomic_rewrite only; err is 0)
    kWrite,    // the stream's error flag or fflush
    kSync,     // fsync of the temporary
    kChown,    // fchown of the temporary (skipped when uid and gid are both -1)
    kChmod,    // fchmod of the temporary
    kClose,    // fclose of the temporary
    kRename,   // rename over the target
    kDirSync,  // open and fsync of the target's directory, after the rename
};

struct RewriteStatus {
    RewriteStep step = RewriteStep::kNone;
    int err = 0;  // errno of the failed step

    bool ok() const { return step == RewriteStep::kNone; }
    // The new content has replaced the target. Only a failed directory sync
    // comes after that: the file reads new, but a crash may still bring the
    // old one back, so it is a failure all the same.
    bool replaced() const { return step == RewriteStep::kNone || step == RewriteStep::kDirSync; }
};

// Owner, group and mode for the new file, or the target's own (stat follows
// a symbolic link, whose target lends them; the rename then replaces the link
// itself with a plain file). uid or gid -1 leaves the temporary's.
struct RewriteOwner {
    bool keep = true;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    mode_t mode = 0;

    static RewriteOwner keep_target() { return {}; }
    static RewriteOwner given(uid_t uid, gid_t gid, mode_t mode) { return {false, uid, gid, mode}; }
};

// The temporary of one rewrite, for callers that read the target themselves
// or must name the temporary in their log lines. Closed and removed on every
// way out that did not rename it.
class AtomicFile {
public:
    static constexpr std::size_t kMaxPath = 4095;

    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { discard(); }

    // Makes the temporary beside target (kTemp, kStream), open for writing;
    // without stream, open for write() alone (no kStream).
    RewriteStatus open(const char *target, bool stream = true);
    FILE *stream() const { return fp_; }
    // Writes the pieces in order, straight to the descriptor of a temporary
    // opened without a stream (kWrite).
    RewriteStatus write(std::span<const std::string_view> pieces);
    // "<target>.XXXXXX" as made; empty before open.
    const char *temp_path() const { return temp_; }

    // Flushes and syncs the temporary, gives it uid, gid and mode & 07777
    // (fchmod after fchown, which may clear the set-id bits), closes it,
    // renames it over the target and syncs the target's directory.
    RewriteStatus commit(uid_t uid, gid_t gid, mode_t mode);
    // The same, the target judged at the very moment it is replaced: the
    // temporary and the target are swapped, and when current(the stat of
    // what was the target; nullptr for none) is false they are swapped
    // back and only the temporary goes (kRename, ESTALE). A file system
    // that cannot swap has the target judged just before the rename. A
    // process killed between the swap and the end leaves the old file
    // under the temporary's name.
    RewriteStatus commit_if(uid_t uid, gid_t gid, mode_t mode, FunctionRef<bool(const struct stat *)> current);
    // Closes and removes the temporary; the target stays as it is.
    void discard();

private:
    // commit's steps before the rename: flushed, synced, owned, closed.
    RewriteStatus ready(uid_t uid, gid_t gid, mode_t mode);

    char target_[kMaxPath + 1] = {};
    char temp_[kMaxPath + 1] = {};
    std::unique_ptr<char[]> buf_;  // the stream's, outliving its close
    FILE *fp_ = nullptr;
    int fd_ = -1;  // the temporary's when opened without a stream
    bool exists_ = false;
};

// For commit_if: whether now (nullptr for none) is still the file whose
// stat was read before its content (nullptr: there was none). Device,
// inode, size and modification time: a rename over it or an edit in place
// changes one; its change time is no witness, since the swap itself sets it.
bool unchanged_since(const struct stat *read, const struct stat *now);

// The name's status taken before a file is read, for commit_if to judge at
// the rename whether the file is still the one read.
class ReadWitness {
public:
    explicit ReadWitness(const char *path) : named_(::lstat(path, &st_) == 0) {}
    bool unchanged(const struct stat *now) const { return unchanged_since(named_ ? &st_ : nullptr, now); }

private:
    struct stat st_ {};
    bool named_;
};

// Whether commit_if left the target as it was because it changed since its read.
inline bool changed_meanwhile(const RewriteStatus &done) {
    return done.step == RewriteStep::kRename && done.err == ESTALE;
}

// How many times a rewrite that met another writer's change reads and
// edits again before it gives up.
inline constexpr int kRewriteTries = 5;
// What a rewrite's one try answers when its commit_if met a change.
inline constexpr int kChangedMeanwhile = 0x7fff'fffe;
// Runs once() again while it answers kChangedMeanwhile, tries times at
// most; then logs "<path> changed while it was rewritten (<tries> times):
// left as it is" and answers kChangedMeanwhile. Any other answer is
// returned as it is.
int rewrite_while_changed(const char *path, FunctionRef<int()> once, int tries = kRewriteTries);

// Rewrites path with what writer puts on the stream; false from the writer
// drops the rewrite (kWriter). Write errors on the stream are caught at the
// flush, so the writer need not check each call.
RewriteStatus atomic_rewrite(const char *path, const RewriteOwner &owner, FunctionRef<bool(FILE *)> writer);
// The same with content known whole beforehand, given as pieces written in
// order without a stream: fewer system calls for the text of a big file.
RewriteStatus atomic_rewrite(const char *path, const RewriteOwner &owner, std::span<const std::string_view> pieces);

// fsync of the directory that holds path (open O_RDONLY|O_DIRECTORY): what
// makes a rename or a new name in it durable. A filesystem that cannot sync
// a directory (EINVAL) has nothing more to give and counts as synced.
RewriteStatus sync_parent_dir(const char *path);
// Which leftovers of killed rewrites count as stale. In a folder people also
// edit by hand, only a file as mkstemp made it (root's, one name, 0600): an
// administrator's "smb.conf.backup" has such a name and stays, and so does
// what a rewrite killed in its last moments (its mode set, its rename not
// done) left. In a folder of root's own work, any regular file so named.
enum class Leftovers { kAsMade, kAny };
// Removes what rewrites killed before their rename left in dir: regular
// files named "<target>.XXXXXX" (six letters or digits, as made) for each
// target name is_target accepts, of the kind which says. Only for a caller holding the lock that
// every rewrite of those targets takes: a live rewrite's temporary would go
// too.
void remove_stale_temporaries(const char *dir, FunctionRef<bool(std::string_view target)> is_target,
                              Leftovers which = Leftovers::kAsMade);

// syncfs of the filesystem that holds the directory at path (not
// followed): every file and name written there so far is durable, for a
// tree too big to sync file by file. Fails as kDirSync.
RewriteStatus sync_filesystem(const char *path);

namespace test {
// Called before each system call of a rewrite with its step and the path it
// acts on: the target for kTarget and kRename, the directory for kDirSync,
// else the temporary ("<target>.XXXXXX" for kTemp). A nonzero result fails
// the call with that errno without making it. An empty function removes the
// hook. For the static libraries' tests only.
using RewriteHook = std::function<int(RewriteStep step, const char *path)>;
void set_rewrite_hook(RewriteHook hook);
}  // namespace test

}  // namespace kest
