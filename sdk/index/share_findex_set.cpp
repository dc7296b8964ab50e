/*
 * Turns file indexing of a share on or off, refusing USB and SATA volumes. Turning it on removes
 * any old database and makes sure its folder is a directory. It then builds a fresh database by
 * feeding the schema to sqlite3, queues a re-index of the whole share and tells the daemon.
 * Turning it off tells the daemon first, then removes the database, its journal, the queue and the
 * queue's temporary file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "index_internal.h"
#include "kestea.h"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestrun.hpp"

using namespace kest::sdk::index;

namespace {

bool starts_with(const char *s, const char *p) { return std::strncmp(s, p, std::strlen(p)) == 0; }

void remove_file(const std::string &path) {
    // A file that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        KEST_LOG_ERR("Failed to remove %s (%s).", path.c_str(), std::strerror(errno));
}

// The database's folder is a plain directory: anything else there (a link
// included) goes, unfollowed.
int ea_dir_ready(const std::string &dir) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    // Reached for anything that is not a directory, a link included; a missing entry skips the
    // unlink and goes straight to creation.
    if (::lstat(dir.c_str(), &st) == 0 && ::unlink(dir.c_str()) != 0) {
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return -1;
    }
    return KESTEAMkdir(1, dir.c_str());
}

int make_database(const std::string &db) {
    kest::UniqueFd schema(::open(KEST_FINDEX_SCHEMA, O_RDONLY | O_CLOEXEC));
    if (!schema) {
        KEST_LOG_ERR("Failed to open %s (%s).", KEST_FINDEX_SCHEMA, std::strerror(errno));
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    kest::Options o;
    o.input_fd = schema.get();
    // sqlite3 reads the schema on its standard input and creates the database at db.
    const kest::Result r = kest::run(kest::Argv{{KEST_FINDEX_SQLITE, db}}, o);
    if (!r.ok(kest::Policy::AnyNonZeroFails)) {
        KEST_LOG_ERR("Failed to create %s (sqlite3 status %d).", db.c_str(), r.shell_code());
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    // File services running as users write the database too; the mode goes
    // on the file sqlite3 made, never through a link put in its place.
    kest::UniqueFd fd(::open(db.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // A non-regular file in the database's place fails here instead of taking the mode.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd.get(), 0777) != 0) {
        KEST_LOG_ERR("Failed to chmod %s.", db.c_str());
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    return 0;
}

int findex_set(int on, const char *name) {
    SharePtr share = share_by_name(name);
    if (!share) return -1;
    if (starts_with(share->szPath, "/volumeUSB") || starts_with(share->szPath, "/volumeSATA")) {
        KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
        return -1;
    }
    char db[4096], queue[4096];
    if (KESTShareFindexDBPathGet(name, db, sizeof db) < 0 || KESTShareFindexQueuePathGet(name, queue, sizeof queue) < 0)
        return -1;
    if (on == 1) {
        remove_file(db);
        const std::string dbPath = db;
        // The database's folder is the part of its path before the last slash.
        if (ea_dir_ready(dbPath.substr(0, dbPath.rfind('/'))) != 0) return -1;
        if (make_database(dbPath) != 0) return -1;
        // Queues the whole share folder for indexing; its result does not change the 0 returned,
        // since the database already stands.
        KESTIndexFindexAdd(share->szPath, nullptr, KEST_FINDEX_REINDEX);
        // A daemon that is not running reads the queue when it starts.
        KESTIndexFindexNotify(name, KEST_FINDEX_OP_CHANGED);
        return 0;
    }
    // The daemon is told of the change before any file is removed.
    KESTIndexFindexNotify(name, KEST_FINDEX_OP_CHANGING);
    for (const std::string &f : {std::string(db), std::string(db) + "-journal", std::string(queue),
                                 std::string(queue) + ".tmp"})
        remove_file(f);
    return 0;
}

}  // namespace

extern "C" int KESTShareFindexSet(int on, const char *szName) noexcept {
    KEST_CHECK_PTR(szName, -1);
    // Checked before any share look-up, so without file-index support nothing is touched.
    if (!flag(kFileIndex)) {
        KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
        return -1;
    }
    return KEST_GUARDED(-1, findex_set(on, szName));
}
