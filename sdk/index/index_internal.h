// Helpers shared by the file-index and media-index operations. Not
// installed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ea_index_calls.h"
#include "kestcore.h"
#include "kestdiag.hpp"
#include "kesterrorkeep.hpp"
#include "kestindex.h"
#include "kestshare.h"

static_assert(sizeof(KEST_FINDEX_NOTIFY_MSG) == 500);

namespace kest::sdk::index {

inline constexpr std::size_t kLineMax = 8192;  // a queue line with its newline and NUL
inline constexpr int kQueueAttempts = 16;
// The most a queue (or its companion) is read for a waiting re-index: a
// larger one is taken for no queue, and a second re-index is queued.
inline constexpr std::size_t kQueueMax = 4 * 1024 * 1024;

// The support flags, read once per process.
enum Flag { kFileIndex, kPhotoPersonal, kMovieHaven, kMediaService, kPhoto, kFlagCount };
bool flag(Flag f);
// -1 not read yet, else 0 or 1.
extern int g_flags[kFlagCount];

struct ShareDeleter {
    void operator()(KESTSHARE *s) const { KESTShareFree(s); }
};
using SharePtr = std::unique_ptr<KESTSHARE, ShareDeleter>;
SharePtr share_by_name(const char *name);
SharePtr share_by_path(const std::string &path);

// What the queue append needs to know of a share.
struct ShareInfo {
    std::string name;
    std::string path;
    uint32_t attr = 0;
};
using ShareOf = std::function<std::optional<ShareInfo>(const std::string &absPath)>;

// The line to append for already absolute paths, and the share whose queue
// takes it. code is 0 or the error to set; an empty line with code 0 means
// nothing is to be written.
struct QueuePlan {
    int code = 0;
    std::string line;
    ShareInfo share;
};
QueuePlan plan_queue_line(const std::string &path, const char *old, int mode, const ShareOf &shareOf);

// "/volume<digits>/" followed by more, none of the index's own files.
bool is_indexable(const std::string &path);
// The first component below the share's folder is "#recycle".
bool in_share_recycle(const std::string &sharePath, const std::string &path);
// IndexPathAbsolute: joined to the current directory and resolved when
// possible.
std::string absolute_path(const char *path);

// Appends the line to the queue under its lock (reindex: not when an "R:"
// line waits already). 0 or -1 with the error set. A lock held through all
// the attempts is waited out (and logged) once: until this process has it
// again, later appends to that queue try it once and fail at once (0x0400).
int append_queue_line(const std::string &queue, const std::string &line, bool reindex);

using ErrorKeep = kest::diag::ErrorStateKeep;

// The attribute operations' calls (index_ea_calls.cpp), which ea names only
// weakly. Every object of the module names them, so that a static link
// taking any of them takes the table too: the operations of ea then tell
// the indexes of their changes wherever this module is linked.
namespace {
[[gnu::used]] const ea::IndexCalls *const ea_calls_filling = &ea::file_index_calls;
}  // namespace

namespace test {
// The flags are read again at their next use.
void reset_support_flags();
}  // namespace test

}  // namespace kest::sdk::index
