// The map file, its dated history copy and the space-meta file. Logged
// under the rebuild's unit name (sdk/CMakeLists.txt).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

// Number of dated history copies prune_history leaves behind; any older ones are unlinked after
// each successful write.
constexpr int kKeepHistory = 20;

// Writes to path through a temporary beside it; only a complete, synced
// file is renamed into place.
kest::RewriteStatus write_file(const char *path, mode_t mode, std::span<const std::string_view> pieces) {
    // (uid_t)-1 and (gid_t)-1 are the POSIX values for leaving owner and group unchanged, so only
    // the mode is set: 0644 for the map, 0600 for history copies.
    return kest::atomic_rewrite(path, kest::RewriteOwner::given(static_cast<uid_t>(-1), static_cast<gid_t>(-1), mode),
                                pieces);
}

void log_failure(const kest::RewriteStatus &st, const char *path, const char *fopen_fmt_path) {
    // Restored from the status so that %m in the lines below reports the rewrite's own error, not
    // whatever errno later calls left behind.
    errno = st.err;
    if (st.step == kest::RewriteStep::kTemp || st.step == kest::RewriteStep::kStream)
        KEST_LOG_ERR("Failed to fopen %s, errno=%m", fopen_fmt_path);
    else if (st.step == kest::RewriteStep::kRename)
        KEST_LOG_ERR("Failed to rename '%s' to '%s', errno=%m", fopen_fmt_path, path);
    else
        KEST_LOG_ERR("Failed to write %s, errno=%m", fopen_fmt_path);
}

bool make_history_dir() {
    // mkdir's mode is narrowed by the umask, so chmod sets 0700 exactly; an entry that already
    // exists is accepted as it is.
    if (::mkdir(kHistoryDir, 0700) == 0) {
        if (::chmod(kHistoryDir, 0700) == 0) return true;
    } else if (errno == EEXIST) {
        return true;
    }
    KEST_LOG_ERR("Failed to mkdir : /etc/space , errno=%m");
    return false;
}

void prune_history() {
    // O_DIRECTORY makes the open fail unless the path is a directory; getdents64 reads straight
    // from this descriptor.
    kest::UniqueFd dir(::open(kHistoryDir, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!dir) {
        KEST_LOG_ERR("Failed to opendir '%s', errno=%m", kHistoryDir);
        return;
    }
    std::vector<std::string> names;
    // Read into a buffer of its own: a directory stream's would be allocated
    // anew for every write.
    alignas(dirent64) char buf[4096];
    ssize_t got;
    // Each call fills buf with as many whole records as fit; 0 marks the end of the directory and
    // -1 an error, and either ends the loop.
    while ((got = ::getdents64(dir.get(), buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto *e = reinterpret_cast<const dirent64 *>(buf + at);
            // The offset advances before any check, so a skipped entry's continue still moves on
            // to the next record.
            at += e->d_reclen;
            const std::string_view name(e->d_name);
            // Only names longer than the 13-character prefix that also start with it count, so a
            // bare space_history entry is ignored.
            if (name.size() <= 13 || !name.starts_with("space_history")) continue;
            // Only regular files count; when the filesystem reports DT_UNKNOWN the type comes from
            // fstatat without following a symlink, and any other type is skipped.
            if (e->d_type != DT_REG) {
                struct stat st;
                if (e->d_type != DT_UNKNOWN || ::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(st.st_mode))
                    continue;
            }
            names.emplace_back(name);
        }
    }
    if (names.size() <= kKeepHistory) return;
    // The stamp has fixed-width fields from year down to second, so lexical order is time order
    // and the oldest copies sort first.
    std::sort(names.begin(), names.end());
    // Removes the oldest entries until kKeepHistory remain: with 23 names, i runs 0, 1 and 2, and
    // three files go.
    for (std::size_t i = 0; i + kKeepHistory < names.size(); ++i) ::unlinkat(dir.get(), names[i].c_str(), 0);
}

int write_locked(const SPACE_INFO *pList, const SPACE_META *pMeta) {
    // Runs before the stale-temporary sweep and the map write, and a failure stops both.
    if (KESTSpaceTmpFolderCreate() != 0) {
        KEST_LOG_ERR("Failed to create '/tmp/space'");
        return -1;
    }
    // A write killed before its renames left its temporaries; the lock
    // held, no other write is at work on them.
    const std::string_view map_name = std::strrchr(kMapFile, '/') + 1, meta_name = std::strrchr(kMetaFile, '/') + 1;
    // Root's own folders: nobody keeps copies there by hand.
    kest::remove_stale_temporaries(
        kTmpDir, [&](std::string_view t) { return t == map_name || t == meta_name; }, kest::Leftovers::kAny);
    // The same sweep for history copies, matched by the prefix and suffix that the dated names
    // built below carry.
    kest::remove_stale_temporaries(
        kHistoryDir, [](std::string_view t) { return t.starts_with("space_history_") && t.ends_with(".xml"); },
        kest::Leftovers::kAny);
    // Kept from call to call: the texts of many spaces are written often.
    thread_local MapTexts texts;
    thread_local std::vector<std::string_view> pieces;
    // map_texts refills texts from the pList chain; texts.map is the whole map document, and
    // texts.history later fills pieces from the same texts.
    map_texts(pList, &texts);
    const std::string_view map = texts.map;
    // The map is written before any history copy, so a failure here leaves the history directory
    // and the meta file untouched.
    const kest::RewriteStatus st = write_file(kMapFile, 0644, {&map, 1});
    if (!st.ok()) {
        errno = st.err;
        if (st.step == kest::RewriteStep::kRename)
            KEST_LOG_ERR("Failed to rename /tmp/space/space_mapping.xml.tmp to /tmp/space/space_mapping.xml, errno=%m");
        else if (st.step == kest::RewriteStep::kTemp || st.step == kest::RewriteStep::kStream)
            KEST_LOG_ERR("Failed to fopen '/tmp/space/space_mapping.xml.tmp', errno=%m");
        else
            KEST_LOG_ERR("Failed to write '/tmp/space/space_mapping.xml.tmp', errno=%m");
        // A rename failure gets its own error code; temporary, stream and write failures all
        // report a write failure.
        KEST_SET_ERROR(st.step == kest::RewriteStep::kRename ? KLIB_ERR_RENAME_FAILED : KLIB_ERR_WRITE_FAILED);
        return -1;
    }

    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char stamp[32];
    // The format gives 15 characters, well within stamp; two writes in the same second build the
    // same name, and the later copy is renamed over the earlier one.
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    const std::string history = std::string(kHistoryDir) + "/space_history_" + stamp + ".xml";
    texts.history(&pieces);
    const auto write_history = [&history] { return write_file(history.c_str(), 0600, pieces); };
    // The directory is made only when the temporary cannot be: it nearly
    // always exists.
    kest::RewriteStatus hs = write_history();
    // Any failure other than ENOENT at the temporary step goes straight to the error path; after
    // the directory is made, the write is tried only once more.
    if (hs.step == kest::RewriteStep::kTemp && hs.err == ENOENT) {
        if (!make_history_dir()) {
            KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
            return -1;
        }
        hs = write_history();
    }
    if (!hs.ok()) {
        log_failure(hs, history.c_str(), (history + ".tmp").c_str());
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    // Pruning runs only once the new copy is in place, so that copy is counted among the
    // kKeepHistory kept.
    prune_history();
    // A meta dump failure is only logged: the map and history are already written, and the call
    // still returns 0.
    if (KESTSpaceMetaDumpToFile(pMeta) != 0) KEST_LOG_ERR("Failed to dump space meta data");
    return 0;
}

int map_file_write(const SPACE_INFO *pList, const SPACE_META *pMeta) {
    // The whole write, the meta dump included, runs while this lock is held.
    if (KLIBCFileLock(kSpaceLock, 50) != 0) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        KEST_LOG_ERR("Cannot lock for volume/iSCSI description file. errno=[%X]", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    const int ret = write_locked(pList, pMeta);
    // An unlock failure is only logged; the write's own result is returned either way.
    if (KLIBCFileUnlock(KLIB_LOCK_SPACE) != 0)
        KEST_LOG_ERR("Failed to unlock for volume/iSCSI description file. errno=[%X]",
                     static_cast<unsigned>(KLIBCErrorGet()));
    return ret;
}

}  // namespace

extern "C" int KESTSpaceMapFileWrite(const SPACE_INFO *pList, const SPACE_META *pMeta) noexcept {
    return KEST_GUARDED(-1, map_file_write(pList, pMeta));
}
