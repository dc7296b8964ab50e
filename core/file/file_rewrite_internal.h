// The configuration files' rewrite, on the toolkit's atomic rewrite
// (kestrewrite.hpp): the file keeps its owner, group and mode, readers and a
// crash see the old or the new file, never a mix, and every failure before
// the rename removes the temporary and leaves the file untouched.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string_view>

#include "file/file_internal.h"
#include "kestrewrite.hpp"

namespace kest::core {

// What an edit step returns besides 0 (write the result): drop the rewrite
// without an error, or fail with the error state already set by a callee.
// A positive value is a KLIB_ERR_* code for the operation to record.
inline constexpr int kRewriteDiscard = -1;
inline constexpr int kRewriteErrorSet = -2;

struct RewriteOptions {
    // The code for a target that cannot be read to its end.
    int read_error = KLIB_ERR_READ_FAILED;
    // A missing target is rewritten from nothing with this mode and the
    // process's own user and group; -1: a missing target is an open failure.
    int create_mode = -1;
    // edit may run again on a fresh read when the file changed between the
    // read and the rename; false: such a change fails the rewrite at once.
    bool again = true;
};

struct RewriteResult {
    // 0 when the file was replaced; kRewriteDiscard; kRewriteErrorSet; or a
    // KLIB_ERR_* code.
    int code = 0;
    // The target could not be opened (code is KLIB_ERR_OPEN_FAILED); errno
    // of the failed open.
    bool open_failed = false;
    int open_errno = 0;
};

// Rewrites path: edit(content, out) receives the target's whole content and
// writes the new content to out. Steps and codes: open and fstat the target
// (KLIB_ERR_OPEN_FAILED, KLIB_ERR_STAT_FAILED; anything but a regular file,
// once links are followed, is refused with KLIB_ERR_OPEN_FAILED), make the temporary (KLIB_ERR_OPEN_FAILED), read the
// target (options.read_error), edit, then flush, fsync, fchown, fchmod and
// close the temporary (KLIB_ERR_WRITE_FAILED), rename it over the target
// (KLIB_ERR_RENAME_FAILED; judged at the rename: a file replaced or
// written since its read is read and edited again, up to kest::kRewriteTries
// times, then KLIB_ERR_RENAME_FAILED, logged) and sync the directory (KLIB_ERR_WRITE_FAILED: the
// new content is in place but not yet durable, and a caller that must know
// it is durable is told it is not).
RewriteResult rewrite_file(const char *path, const RewriteOptions &options,
                           FunctionRef<int(std::string_view, FILE *)> edit);

// Formats one pair through a checked line format into s. Null when memory is
// short.
const char *format_pair(Scratch &s, const char *format, const char *key, const char *value,
                        std::size_t *len);

// Creates a file that did not exist, in place (no temporary): exclusively,
// with mode 0666 less the creation mask, holding text; synced, with its
// directory, when asked. 0; kCreateRaced when it appeared meanwhile (the
// caller rewrites it instead); else a KLIB_ERR_* code (the half-made file
// removed; a whole one whose directory did not sync stays).
inline constexpr int kCreateRaced = -3;
int create_in_place(const char *path, std::string_view text, bool sync);

// Changes an existing file through update (rewrite_file or a step of the
// same result), or creates a missing one in place holding the text that
// make_text gives (null when memory is short; its length through len),
// synced when asked. A file that appears between the two is changed after
// all, for up to three tries. 0 when written; kRewriteDiscard when update
// dropped the change; else the code for the caller to record.
int update_or_create(const char *path, FunctionRef<RewriteResult()> update,
                     FunctionRef<const char *(std::size_t *len)> make_text, bool sync);

}  // namespace kest::core
