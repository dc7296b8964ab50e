// What the account-database and look-up operations share. Not installed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestuser.h"

namespace kest::sdk::user {

// Codes of this module that the core does not set.
inline constexpr int kErrEmptyName = KLIB_ERR_EMPTY_NAME;

inline constexpr std::size_t kPathMax = 4096;
// Below this a database file is damaged: a new one holds a meta page and a
// root page.
inline constexpr off_t kMinDbFileSize = 8192;

// One file of a set.
struct SetFile {
    const char *suffix;
    int slot;           // handle index in the record
    bool duplicates;
    mode_t mode;        // the user set's hashes are root's alone
};

// A source whose modification time decides whether the set is stale.
struct SetSource {
    int slot;
    const char *path;
};

struct SetKind {
    const char *what;       // "user" or "group", in log lines
    const char *live;
    const char *tmp;
    const char *rebuild_name;  // "KESTUserDBRebuild"
    const char *open_file_name;
    std::vector<SetFile> files;  // in suffix order
    std::vector<SetSource> compared;
    bool user;
    const char *lock;  // the root lock its builders take
};

// Every file of a built set holds its build's stamp under this marker.
inline constexpr char kGenerationKey[] = "#KEST@GENERATION";

const SetKind &user_kind();
const SetKind &group_kind();

// The handle slots of a record, in the record's order.
KLIB_BDB *&slot(KEST_USER_DB &db, int i);
KLIB_BDB *&slot(KEST_GROUP_DB &db, int i);
inline constexpr int kSlots(const KEST_USER_DB *) { return 6; }
inline constexpr int kSlots(const KEST_GROUP_DB *) { return 3; }

// The set operations, the same for both databases.
template <class DB> int set_open(DB **ppDb, const char *prefix);
template <class DB> int set_open_file(DB **ppDb, const char *prefix);
template <class DB> int set_rebuild();
template <class DB> int set_check_and_rebuild(DB **ppDb);
// Opens the live set whole (0), building it first when a file is missing or
// its files are of different builds; -1 when it cannot be had.
template <class DB> int open_live(DB **ppDb);
template <class DB> DB *set_open_current();
template <class DB> void set_close(DB *db);

// A live database file fit to be read: a regular file of root's with one
// link that nobody else may write.
bool root_owned_file(const struct stat &st);

// Whether this process may build and rename sets: root, or (for the user
// set, which switches to it) a process that can become root.
bool may_rebuild(bool user);

// Switches the effective user to root for a scope when it is not, and back
// ("Fail to seteuid(0)." / "Fail to seteuid(%u)." as the system logs them).
class RootScope {
public:
    RootScope(const char *src, int line);
    ~RootScope();
    RootScope(const RootScope &) = delete;
    RootScope &operator=(const RootScope &) = delete;

private:
    uid_t saved_;
    bool switched_ = false;
    const char *src_;
    int line_;
};

// Name kinds: '\' domain, else '@' LDAP, else local.
int name_kind(std::string_view name);

// Upper-cases through the core into a buffer of `size` bytes; nothing when
// it does not fit or is not UTF-8 (the core's code is set).
std::optional<std::string> upper(const char *name, int size);

// Splits at every ':' (or `sep`; empty fields kept).
std::vector<std::string_view> split_fields_by(std::string_view text, char sep);
inline std::vector<std::string_view> split_fields(std::string_view text) { return split_fields_by(text, ':'); }

// A decimal field as the system reads one (strtol): nothing on a conversion
// error, or a value 0 whose text does not begin with '0'.
std::optional<long> decimal_field(std::string_view field);

// The account name of a domain or LDAP list line: the text before its last
// ':'; nothing for a line without one.
std::optional<std::string_view> list_entry_name(std::string_view line);

// The fields of a database value, as KESTUserDBGet takes them apart.
struct PasswdFields {
    std::string_view name, password, uid, gid, gecos, home, shell;
};
// Exactly seven fields, else nothing (0x4000 then).
std::optional<PasswdFields> passwd_fields(std::string_view value);
struct ShadowFields {
    std::string_view name, hash;
    long last_change, min, max, warn, inactive, expire, flag;
};
// Exactly nine fields, numbers empty as -1; nothing otherwise.
std::optional<ShadowFields> shadow_fields(std::string_view value);
struct MiscFields {
    long number = 0;
    std::string_view extra;
};
// A kestuser.conf line: it must hold a ':'.
std::optional<MiscFields> misc_fields(std::string_view value);

// Reads one record into a string (without a trailing NUL); nothing with the
// core's code set.
std::optional<std::string> db_get(KLIB_BDB *db, const void *key, std::size_t len);
inline std::optional<std::string> db_get_name(KLIB_BDB *db, const std::string &key) {
    return db_get(db, key.c_str(), key.size() + 1);
}

// Whether a name (upper-cased, its NUL counted in the key) is in a set's
// name database, and its stored spelling; a user and a group set alike.
template <class Db>
int check_exists(Db *db, const char *name, int cbName, char *out, int cbOut, int not_found) {
    KEST_CHECK_PTR(db, 0);
    KEST_CHECK_PTR(name, 0);
    KEST_CHECK_ARG(cbName >= 0, 0);
    KEST_CHECK_ARG(!out || cbOut > 0, 0);
    if (!db->pName) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return 0;
    }
    auto value = db_get(db->pName, name, static_cast<std::size_t>(cbName) + 1);
    if (!value) {
        if (KLIBCErrorGet() == KLIB_ERR_NOT_FOUND) KEST_SET_ERROR(not_found);
        return 0;
    }
    if (out) {
        const std::string stored = value->substr(0, value->find(':'));
        const std::size_t n = std::min(stored.size(), static_cast<std::size_t>(cbOut) - 1);
        std::memcpy(out, stored.data(), n);
        out[n] = '\0';
    }
    return 1;
}

// The "%016u" uid and gid keys (16 digits and the NUL).
std::string id_key(unsigned id);
inline constexpr char kCurrentUidKey[] = "#CURRENT_UID";
inline constexpr char kCurrentGidKey[] = "#CURRENT_GID";
inline constexpr std::size_t kCurrentIdKeyLen = 12;

// Every line of a file, newline cut; nothing when it cannot be opened.
// Lines are read whole, however long.
class LineReader {
public:
    explicit LineReader(std::FILE *f) : f_(f) {}
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    bool next(std::string_view &line);

private:
    std::FILE *f_;
    char *buf_ = nullptr;
    std::size_t cap_ = 0;
};

// The clock of the expiry test and the system look-ups; tests replace it.
using Clock = std::time_t (*)();
extern Clock user_clock;

// The next-id marker scan: the number after "#$<text>$" on a line whose
// first '#' begins it, closed by '$'.
std::optional<long> next_id_marker(std::string_view line, std::string_view marker);

// A user record from the system's account look-up (by name or uid).
int system_user_by_name(const char *name, KEST_USER **ppUser);
int system_user_by_uid(unsigned uid, KEST_USER **ppUser);

// The "pw" lock for a look-up through the user database.
class PwLock {
public:
    PwLock();
    ~PwLock();
    bool held() const { return held_; }
    // Drops it; false (0x0500) when that fails.
    bool release();

private:
    bool held_ = false;
};

}  // namespace kest::sdk::user

namespace kest::sdk::user {

// The steps of the builds (0 or -1, with the code set).
// Lines of one colon-separated file under their upper-cased first field
// (keys of at most keySize bytes); "what" names the first field in the
// format-error line ("user" or "group").
int db_get_line_build(KLIB_BDB *h, const char *path, int keySize, const char *what);
// The entries of a domain or LDAP list: the name before each line's last
// ':' under its upper-cased form, valued "<name><tail>"; the list file's
// time is stamped into the name file. `nothing` is the line logged when
// no entry was stored.
int db_list_build(KLIB_BDB *name, const char *path, int keySize, const char *tail, const char *nothing);
// The next-id record: the marker's number in `source` when it lies in
// [lo, hi], else the id file's last key.
int db_next_id_build(KLIB_BDB *id, const char *source, const char *marker, long lo, long hi,
                     const char *recordKey);
// Runs the system-event command for a failed domain or LDAP step.
void domain_step_event();
// Whether the host is a domain member with Samba on.
bool domain_member();

}  // namespace kest::sdk::user

namespace kest::sdk::user {

// The user set the look-ups read, kept open between them in this process
// and checked (replaced, stale) as an open would check it: a look-up costs a
// few status calls instead of six opens. Call under the pw lock and
// lookup_mutex(); NULL (0x0900) when no set can be opened. A forked child
// opens its own.
KEST_USER_DB *lookup_db();

// The same set without the lock or the check, while neither its name file
// (every build replaces it first) nor a source it is built from has changed
// since lookup_db last checked it, and that check came late enough after
// the last change of every file of the set and every source to be trusted
// (kestfresh.hpp); NULL when lookup_db must check it again. Call under
// lookup_mutex().
KEST_USER_DB *settled_lookup_db();

// Held across every use of the set the look-ups keep.
std::mutex &lookup_mutex();

namespace test {
// Replaces the status calls and the clock the set's freshness is judged by
// (nullptr: the system's again) and forgets the kept set.
void set_lookup_seams(int (*status)(const char *path, bool follow, struct stat *st), struct timespec (*now)());
}  // namespace test

}  // namespace kest::sdk::user
