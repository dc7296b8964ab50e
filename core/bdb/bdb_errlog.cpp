#include "bdb/bdb_errlog.h"

#include <db.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

// The prefix is the file's name (set below): the library puts it before
// each line it reports.
void error_line(const DB_ENV *, const char *prefix, const char *msg) {
    KEST_LOG_ERR("[%s] %s", prefix ? prefix : "", msg ? msg : "");
}

void message_line(const DB_ENV *env, const char *msg) {
    const char *prefix = nullptr;
    if (env) const_cast<DB_ENV *>(env)->get_errpfx(const_cast<DB_ENV *>(env), &prefix);
    KEST_LOG(LOG_INFO, "[%s] %s", prefix ? prefix : "", msg ? msg : "");
}

}  // namespace

namespace kest::core {

void bdb_errors_to_log(void *real, const char *path) {
    auto *db = static_cast<DB *>(real);
    if (!db) return;
    // The library keeps the pointer, not a copy.
    char *name = ::strdup(path ? path : "");
    db->set_errcall(db, error_line);
    db->set_msgcall(db, message_line);
    if (name) db->set_errpfx(db, name);
}

void *bdb_errors_kept(void *real) {
    auto *db = static_cast<DB *>(real);
    const char *prefix = nullptr;
    if (db) db->get_errpfx(db, &prefix);
    return const_cast<char *>(prefix);
}

void bdb_errors_free(void *kept) { std::free(kept); }

}  // namespace kest::core
