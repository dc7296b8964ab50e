#include "kestshared.hpp"
#include "user_internal.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kestfresh.hpp"
#include "kestmem.hpp"
#include "kestproc.hpp"

namespace kest::sdk::user {

namespace {

std::time_t system_now() { return std::time(nullptr); }

}  // namespace

Clock user_clock = system_now;

const SetKind &user_kind() {
    // Opened, created, checked and renamed in this order; the slots are
    // the record's.
    static const SetKind kind{
        "user",
        KEST_USER_DB_PREFIX,
        KEST_USER_DB_TMP_PREFIX,
        "KESTUserDBRebuild",
        "KESTUserDBOpenFile",
        {{".name.3211", 0, false, 0644},
         {".misc.3211", 3, false, 0644},
         {".shadow.3211", 4, false, 0600},
         {".smb.3211", 2, false, 0600},
         {".uid.3211", 1, true, 0644},
         {".appprivilege.3211", 5, false, 0644}},
        {{0, KEST_PASSWD_FILE}, {3, KEST_USER_CONF_FILE}, {4, KEST_SHADOW_FILE}, {5, KEST_APP_PRIV_FILE}},
        true,
        "userdb"};
    return kind;
}

const SetKind &group_kind() {
    static const SetKind kind{
        "group",
        KEST_GROUP_DB_PREFIX,
        KEST_GROUP_DB_TMP_PREFIX,
        "KESTGroupDBRebuild",
        "KESTGroupDBOpenFile",
        {{".name.3211", 0, false, 0644}, {".id.3211", 1, true, 0644}, {".desc.3211", 2, false, 0644}},
        {{0, KEST_GROUP_FILE}, {2, KEST_GROUP_DESC_FILE}},
        false,
        "groupdb"};
    return kind;
}

KLIB_BDB *&slot(KEST_USER_DB &db, int i) {
    switch (i) {
    case 0: return db.pName;
    case 1: return db.pUid;
    case 2: return db.pSmb;
    case 3: return db.pMisc;
    case 4: return db.pShadow;
    default: return db.pAppPrivilege;
    }
}

KLIB_BDB *&slot(KEST_GROUP_DB &db, int i) {
    switch (i) {
    case 0: return db.pName;
    case 1: return db.pId;
    default: return db.pDesc;
    }
}

bool root_owned_file(const struct stat &st) { return kest::root_only_single_file(st); }

bool may_rebuild(bool user) {
    if (::geteuid() == 0) return true;
    if (!user) return false;
    uid_t r, e, s;
    return ::getresuid(&r, &e, &s) == 0 && (r == 0 || s == 0);
}

RootScope::RootScope(const char *src, int line) : saved_(::geteuid()), src_(src), line_(line) {
    if (saved_ == 0) return;
    if (::seteuid(0) != 0)
        KEST_LOG_AT(LOG_ERR, src_, line_, "Fail to seteuid(0).");
    else
        switched_ = true;
}

RootScope::~RootScope() {
    if (switched_ && ::seteuid(saved_) != 0)
        KEST_LOG_AT(LOG_ERR, src_, line_, "Fail to seteuid(%u).", static_cast<unsigned>(saved_));
}

int name_kind(std::string_view name) {
    if (name.find('\\') != std::string_view::npos) return KEST_USER_TYPE_DOMAIN;
    if (name.find('@') != std::string_view::npos) return KEST_USER_TYPE_LDAP;
    return KEST_USER_TYPE_LOCAL;
}

std::optional<std::string> upper(const char *name, int size) {
    std::string out(static_cast<std::size_t>(size), '\0');
    const int n = KLIBCUnicodeUTF8StrUpper(name, out.data(), size);
    if (n < 0) return std::nullopt;
    if (n >= size) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::vector<std::string_view> split_fields_by(std::string_view text, char sep) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto c = text.find(sep);
        fields.push_back(text.substr(0, c));
        if (c == std::string_view::npos) return fields;
        text.remove_prefix(c + 1);
    }
}

std::optional<long> decimal_field(std::string_view field) {
    // strtol over the field alone: digits after a sign, nothing else.
    std::string text(field);
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str()) return std::nullopt;
    if (v == 0 && (text.empty() || text[0] != '0')) return std::nullopt;
    return v;
}

std::optional<std::string_view> list_entry_name(std::string_view line) {
    const auto c = line.rfind(':');
    if (c == std::string_view::npos) return std::nullopt;
    return line.substr(0, c);
}

std::optional<PasswdFields> passwd_fields(std::string_view value) {
    auto f = split_fields(value);
    if (f.size() != 7) return std::nullopt;
    return PasswdFields{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
}

std::optional<ShadowFields> shadow_fields(std::string_view value) {
    auto f = split_fields(value);
    if (f.size() != 9) return std::nullopt;
    long n[7];
    for (int i = 0; i < 7; ++i) {
        const std::string_view t = f[static_cast<std::size_t>(i) + 2];
        if (t.empty()) {
            n[i] = -1;
            continue;
        }
        std::string s(t);
        char *end = nullptr;
        errno = 0;
        n[i] = std::strtol(s.c_str(), &end, 10);
        if (errno != 0 || end == s.c_str()) n[i] = -1;
    }
    return ShadowFields{f[0], f[1], n[0], n[1], n[2], n[3], n[4], n[5], n[6]};
}

std::optional<MiscFields> misc_fields(std::string_view value) {
    const auto c = value.find(':');
    if (c == std::string_view::npos) return std::nullopt;
    MiscFields m;
    std::string rest(value.substr(c + 1));
    m.number = std::strtol(rest.c_str(), nullptr, 10);
    const auto c2 = value.find(':', c + 1);
    if (c2 != std::string_view::npos) m.extra = value.substr(c2 + 1);
    return m;
}

std::optional<std::string> db_get(KLIB_BDB *db, const void *key, std::size_t len) {
    void *buf = nullptr;
    std::size_t size = 0;
    if (KLIBCBdbGet(db, key, len, &buf, &size) != 0) {
        KLIBCBdbFree(buf);
        return std::nullopt;
    }
    std::string value(static_cast<const char *>(buf), size);
    KLIBCBdbFree(buf);
    // Text values are stored with their NUL.
    if (!value.empty() && value.back() == '\0') value.pop_back();
    return value;
}

std::string id_key(unsigned id) {
    char key[32];
    std::snprintf(key, sizeof key, "%016u", id);
    return key;
}

LineReader::~LineReader() {
    std::free(buf_);
    if (f_) std::fclose(f_);
}

bool LineReader::next(std::string_view &line) {
    if (!f_) return false;
    const ssize_t n = ::getline(&buf_, &cap_, f_);
    if (n < 0) return false;
    std::size_t len = static_cast<std::size_t>(n);
    if (len > 0 && buf_[len - 1] == '\n') --len;
    line = std::string_view(buf_, len);
    return true;
}

std::optional<long> next_id_marker(std::string_view line, std::string_view marker) {
    const auto hash = line.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    std::string frame = "#$" + std::string(marker) + "$";
    std::string_view rest = line.substr(hash);
    if (rest.substr(0, frame.size()) != frame) return std::nullopt;
    rest.remove_prefix(frame.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9 || digits >= rest.size() || rest[digits] != '$') return std::nullopt;
    return std::strtol(std::string(rest.substr(0, digits)).c_str(), nullptr, 10);
}

PwLock::PwLock() { held_ = KLIBCFileLock(KLIB_LOCK_PW | LOCK_SH | LOCK_NB, 5) == 0; }

PwLock::~PwLock() {
    if (held_) KLIBCFileUnlock(KLIB_LOCK_PW);
}

bool PwLock::release() {
    if (!held_) return true;
    held_ = false;
    if (KLIBCFileUnlock(KLIB_LOCK_PW) != 0) {
        KEST_SET_ERROR(KLIB_ERR_UNLOCK_FAILED);
        return false;
    }
    return true;
}

}  // namespace kest::sdk::user

namespace kest::sdk::user {

namespace {

// The files a check of the set looks at, as it looks at them: the set's own
// (not followed) and the sources whose times decide its staleness. A check
// is trusted only when every one of them was last changed well before it.
// Between checks a look-up looks at fewer: a build renames its whole set
// into place, the name file first (the order of user_kind), and no writer
// changes a live file in place, so the name file stands for the set; the
// sources are edited by hand, each on its own.
struct Watched {
    std::string path;
    bool follow;
    bool each_lookup;
};

const std::vector<Watched> &watched() {
    static const std::vector<Watched> files = [] {
        std::vector<Watched> w;
        const SetKind &kind = user_kind();
        for (const SetFile &f : kind.files)
            w.push_back({std::string(kind.live) + f.suffix, false, &f == &kind.files.front()});
        for (const SetSource &s : kind.compared) w.push_back({s.path, true, true});
        return w;
    }();
    return files;
}

struct Kept {
    KEST_USER_DB *db = nullptr;
    pid_t owner = 0;
    // What the watched files were just before the set's last check, and
    // whether that may be trusted while they stay so.
    std::vector<kest::FileStamp> stamps;
    bool settled = false;
};

Kept &kept() {
    static Kept k;
    return k;
}

struct timespec (*g_lookup_now)() = kest::fresh_now;
int system_status(const char *path, bool follow, struct stat *st) {
    return follow ? ::stat(path, st) : ::lstat(path, st);
}
int (*g_lookup_status)(const char *, bool, struct stat *) = system_status;

// The watched files now (at a check: every one, settled when each one's
// last change lies far enough before `before`; between checks: those a
// look-up looks at, the others left absent).
std::vector<kest::FileStamp> stamps_now(const struct timespec &before, bool *settled) {
    std::vector<kest::FileStamp> out(watched().size());
    if (settled) *settled = true;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Watched &w = watched()[i];
        if (!settled && !w.each_lookup) continue;
        struct stat st {};
        if (g_lookup_status(w.path.c_str(), w.follow, &st) != 0) continue;
        out[i] = kest::file_stamp(st);
        if (settled && !kest::stamp_settled(st, before)) *settled = false;
    }
    return out;
}

}  // namespace

std::mutex &lookup_mutex() {
    static std::mutex m;
    return m;
}

KEST_USER_DB *lookup_db() {
    Kept &k = kept();
    if (k.db && k.owner != kest::self_pid()) {
        // The parent's handles: read through them no further.
        KESTUserDBClose(k.db);
        k.db = nullptr;
    }
    // Taken before the check: a change during it shows at the next look-up.
    const struct timespec before = g_lookup_now();
    k.stamps = stamps_now(before, &k.settled);
    if (k.db && KESTUserDBCheckAndRebuild(&k.db) < 0) {
        KESTUserDBClose(k.db);
        k.db = nullptr;
    }
    if (!k.db) {
        k.db = KESTUserDBOpen();
        k.owner = kest::self_pid();
    }
    if (!k.db) {
        k.settled = false;
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
    }
    return k.db;
}

KEST_USER_DB *settled_lookup_db() {
    Kept &k = kept();
    if (!k.db || !k.settled || k.owner != kest::self_pid()) return nullptr;
    const std::vector<kest::FileStamp> now = stamps_now({}, nullptr);
    for (std::size_t i = 0; i < now.size(); ++i)
        if (watched()[i].each_lookup && !kest::same_stamp(now[i], k.stamps[i])) return nullptr;
    return k.db;
}

namespace test {

void set_lookup_seams(int (*status)(const char *path, bool follow, struct stat *st), struct timespec (*now)()) {
    std::lock_guard<std::mutex> hold(lookup_mutex());
    g_lookup_status = status ? status : system_status;
    g_lookup_now = now ? now : kest::fresh_now;
    Kept &k = kept();
    if (k.db && k.owner == kest::self_pid()) KESTUserDBClose(k.db);
    k = Kept{};
}

}  // namespace test

}  // namespace kest::sdk::user
