// The library's own messages, sent to the system log instead of the
// caller's standard error. Declared without the library's types: the files
// that include the compatibility interface cannot see the native one.
#pragma once

namespace kest::core {

// Gives the handle behind a compatibility handle (its `internal`) an error
// and message callback that log each line with the file's name.
void bdb_errors_to_log(void *real, const char *path);

// What bdb_errors_to_log keeps for a handle: taken before the handle is
// closed (the close may still report) and freed after it.
void *bdb_errors_kept(void *real);
void bdb_errors_free(void *kept);

}  // namespace kest::core
