/*
 * Helpers that turn text sources into key-value database records, each reading its file line by
 * line through LineReader and keying records by an uppercased name. db_get_line_build stores whole
 * lines under their first field, db_list_build stores names from a list file with a fixed tail
 * appended and then records the source's sync time, and db_next_id_build picks the next id and
 * stores it as a binary int32. domain_member and domain_step_event let the caller add domain names
 * and raise an event when that step fails.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "kestdomain.h"
#include "kestfd.hpp"
#include "kestrun.hpp"
#include "user_internal.h"

namespace kest::sdk::user {

namespace {

// The 'e' in "re" is the glibc close-on-exec flag, so child processes started later do not inherit
// this descriptor.
std::FILE *open_source(const char *path) { return std::fopen(path, "re"); }

// Returns true on success; on failure it logs the library error code and returns false, and every
// caller then returns -1.
bool store(KLIB_BDB *h, const void *key, std::size_t klen, const void *value, std::size_t vlen) {
    if (KLIBCBdbSet(h, key, klen, value, vlen) == 0) return true;
    KEST_LOG_ERR("KLIBCBdbSet() failed! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
    return false;
}

}  // namespace

// A line without ':' is logged and skipped, and an empty line takes this path too. Failing to
// uppercase or store a key ends the build with -1. For example, "alice:x:..." is stored whole
// under upper("alice").
int db_get_line_build(KLIB_BDB *h, const char *path, int keySize, const char *what) {
    KEST_CHECK_PTR(h, -1);
    std::FILE *f = open_source(path);
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    LineReader lines(f);
    std::string_view line;
    while (lines.next(line)) {
        if (!line.empty() && line[0] == '#') continue;
        const auto c = line.find(':');
        std::string first(line.substr(0, c));
        if (c == std::string_view::npos) {
            KEST_LOG_ERR("%s format error, %s name = %s", path, what, first.c_str());
            continue;
        }
        auto key = upper(first.c_str(), keySize);
        if (!key) {
            KEST_LOG_ERR("KLIBCUnicodeUTF8StrUpper failed [%s]", first.c_str());
            return -1;
        }
        std::string value(line);
        // Both lengths count the terminating NUL, so readers get C strings back.
        if (!store(h, key->c_str(), key->size() + 1, value.c_str(), value.size() + 1)) return -1;
    }
    return 0;
}

// Lines that list_entry_name rejects are skipped silently. With tail ":x:-1:-1:::", the name "bob"
// is stored as "bob:x:-1:-1:::". Storing no entries is only logged, and the result then depends on
// the sync-time call alone.
int db_list_build(KLIB_BDB *name, const char *path, int keySize, const char *tail, const char *nothing) {
    KEST_CHECK_PTR(name, -1);
    std::FILE *f = open_source(path);
    if (!f) {
        const int e = errno;
        KEST_LOG_ERR("fopen(%s) failed. errno=%s", path, std::strerror(e));
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    LineReader lines(f);
    std::string_view line;
    int stored = 0;
    while (lines.next(line)) {
        auto account = list_entry_name(line);
        if (!account) continue;
        std::string entry(*account);
        auto key = upper(entry.c_str(), keySize);
        if (!key) {
            KEST_LOG_ERR("KLIBCUnicodeUTF8StrUpper failed [%s]", entry.c_str());
            return -1;
        }
        const std::string value = entry + tail;
        if (!store(name, key->c_str(), key->size() + 1, value.c_str(), value.size() + 1)) return -1;
        ++stored;
    }
    if (stored == 0) KEST_LOG_ERR("%s", nothing);
    return KLIBCBdbFileSyncTimeSet(name, path) == 0 ? 0 : -1;
}

int db_next_id_build(KLIB_BDB *id, const char *source, const char *marker, long lo, long hi,
                     const char *recordKey) {
    KEST_CHECK_PTR(id, -1);
    std::FILE *f = open_source(source);
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    std::optional<long> found;
    {
        LineReader lines(f);
        std::string_view line;
        while (!found && lines.next(line)) found = next_id_marker(line, marker);
    }
    long next;
    if (found && *found >= lo && *found <= hi) {
        next = *found;
    } else {
        void *key = nullptr, *data = nullptr;
        std::size_t klen = 0, dlen = 0;
        KLIBCBdbCursorSetType(id, KLIB_BDB_CURSOR_LAST);
        if (KLIBCBdbCursorGet(id, 1, &key, &klen, &data, &dlen) != 0) {
            KLIBCBdbFree(key);
            KLIBCBdbFree(data);
            // An empty table and a failed read set different error codes.
            KEST_SET_ERROR(KLIBCErrorGet() == KLIB_ERR_DB_NO_MORE ? KLIB_ERR_UNICODE : KLIB_ERR_DB_READ);
            return -1;
        }
        std::string text(static_cast<const char *>(key), klen);
        KLIBCBdbFree(key);
        KLIBCBdbFree(data);
        // Stored keys carry their NUL, so it is dropped before decimal_field parses the text.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        auto v = decimal_field(text);
        if (!v) {
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            return -1;
        }
        next = *v;
    }
    // The id is narrowed to int32_t and stored as raw bytes under recordKey.
    const int32_t value = static_cast<int32_t>(next);
    if (KLIBCBdbSet(id, recordKey, kCurrentIdKeyLen, &value, sizeof value) != 0) {
        KEST_SET_ERROR(KLIB_ERR_DB_WRITE);
        return -1;
    }
    return 0;
}

void domain_step_event() {
    kest::run(kest::Argv{{"/usr/kest/bin/kestlogset1", "sys", "err", "0x1180050A"}});
}

// Returns true only when WINIQuery1 succeeds and reports both flags as 1. The name it fills is not
// used.
bool domain_member() {
    char name[256] = "";
    int is_domain = 0, samba = 0;
    return WINIQuery1(name, sizeof name, &is_domain, &samba) == 0 && is_domain == 1 && samba == 1;
}

}  // namespace kest::sdk::user
