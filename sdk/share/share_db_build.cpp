#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kestguard.hpp"
#include "kestsleep.hpp"
#include "share_build_internal.h"
#include "share_internal.h"

namespace {

using namespace kest::sdk::share;

// -1 skipping, 0 share, 1 reserved, 2 a section kept as written.
enum State { kSkip = -1, kShare = 0, kReserved = 1, kVerbatim = 2 };

class Builder {
public:
    explicit Builder(KEST_SHARE_DB *db) : db_(db) {
        list_ = KLIBCSzListAlloc(512);
        hash_ = KLIBCSzHashAlloc(1024);
        pair_ = KLIBCSzListAlloc(512);
    }
    ~Builder() {
        KLIBCSzListFree(list_);
        KLIBCSzHashFree(hash_);
        KLIBCSzListFree(pair_);
    }
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

    bool ready() const { return list_ && hash_ && pair_; }

    void header(const std::string &line) {
        flush();
        raw_header_ = line;
        raw_.clear();
        char name[495];
        if (KESTShareParseSectionName(line.c_str(), name, sizeof name) != 0) {
            KEST_LOG_ERR("Failed to parse section name[%s], kesterr=0x%04X", line.c_str(),
                         static_cast<unsigned>(KLIBCErrorGet()));
            state_ = kSkip;
            return;
        }
        name_ = name;
        state_ = KESTShareSectionTypeGet(name) == 1 ? kReserved : kShare;
        if (state_ == kReserved && KLIBCSzListPush(&list_, name) < 0) {
            KEST_LOG_ERR("KLIBCSzListPush [%s] failed!! kesterr=0x%04X", name, static_cast<unsigned>(KLIBCErrorGet()));
            reset(kSkip);
        }
    }

    void line(const std::string &line) {
        if (state_ == kSkip) return;
        raw_.push_back(line);
        if (state_ == kVerbatim) return;
        std::string trimmed(line);
        KLIBCStrTrimSpace(trimmed.data(), nullptr);
        trimmed.resize(std::strlen(trimmed.c_str()));
        if (state_ == kReserved) {
            if (KLIBCSzListPush(&list_, trimmed.c_str()) < 0) fail_section();
            return;
        }
        // Comment lines of a share section are no keys.
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') return;
        KLIBCSzListReset(pair_);
        const bool ok = KLIBCStrSepPair(trimmed.c_str(), &pair_) == 0 &&
                        KLIBCSzHashSetValue(&hash_, KLIBCSzListGet(pair_, 0), KLIBCSzListGet(pair_, 1)) >= 0;
        if (!ok) fail_section();
    }

    void flush() {
        if (state_ == kShare) {
            if (ShareDBSetOne(db_, nullptr, hash_, name_.c_str(), 0) != 0) {
                KEST_LOG_ERR("ShareDBSetOne() failed! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
                // A second name that differs only in case is dropped; any
                // other section that is no share stays in smb.conf as is.
                if (KLIBCErrorGet() != KLIB_ERR_SHARE_INVALID) keep();
            }
        } else if (state_ == kReserved) {
            if (ShareDBSetOne(db_, list_, nullptr, name_.c_str(), 1) != 0)
                KEST_LOG_ERR("ShareDBSetOne() failed! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
        } else if (state_ == kVerbatim) {
            keep();
        }
        reset(kSkip);
    }

private:
    void fail_section() {
        KEST_LOG_ERR("Failed to set section data. section[%s], kesterr=0x%04X", name_.c_str(),
                     static_cast<unsigned>(KLIBCErrorGet()));
        const State was = state_;
        reset(was == kShare ? kVerbatim : kSkip);
    }

    void reset(State next) {
        KLIBCSzListReset(list_);
        KLIBCSzHashClear(hash_);
        state_ = next;
    }

    void keep() {
        KLIB_SZ_LIST *kept = KLIBCSzListAlloc(512);
        bool ok = kept && KLIBCSzListPush(&kept, raw_header_.c_str()) >= 0;
        for (const std::string &l : raw_)
            if (ok) ok = KLIBCSzListPush(&kept, l.c_str()) >= 0;
        char key[32];
        std::snprintf(key, sizeof key, "%s%06d", kKeptPrefix + 1, ++kept_count_);
        if (!ok || KLIBCListDBSet(db_->pDb, key, kept) != 0)
            KEST_LOG_ERR("KLIBCListDBSet [%s] failed. kesterr=0x%04X", name_.c_str(),
                         static_cast<unsigned>(KLIBCErrorGet()));
        KLIBCSzListFree(kept);
    }

    KEST_SHARE_DB *db_;
    KLIB_SZ_LIST *list_ = nullptr;
    KLIB_SZ_HASH *hash_ = nullptr;
    KLIB_SZ_LIST *pair_ = nullptr;  // one line's key and value
    State state_ = kSkip;
    std::string name_;
    std::string raw_header_;
    std::vector<std::string> raw_;
    int kept_count_ = 0;
};

// The account databases open for the whole build.
class Accounts {
public:
    explicit Accounts(KEST_SHARE_DB *db) {
        own_.groups = KESTGroupDBOpen();
        own_.users = own_.groups ? KESTUserDBOpen() : nullptr;
        own_.usb_volume = KLIBCConfSupportCheck("support_usb_volume") == 1;
        own_.db = db;
        was_ = build_accounts();
        build_accounts() = &own_;
    }
    ~Accounts() {
        build_accounts() = was_;
        KESTGroupDBClose(own_.groups);
        KESTUserDBClose(own_.users);
    }
    Accounts(const Accounts &) = delete;
    Accounts &operator=(const Accounts &) = delete;

private:
    BuildAccounts own_;
    BuildAccounts *was_ = nullptr;
};

// A build that reads smb.conf while someone rewrites it in place (an
// editor, a shell redirection: truncated, then written) must not stamp
// content it did not read: each read is checked by a stat of the same
// descriptor before and after it, and read again while they differ.
constexpr int kReadAttempts = 4;

test::BuildReadHook &read_hook() {
    static test::BuildReadHook h;
    return h;
}

bool same_content(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool stat_of(std::FILE *conf, struct stat &st) {
    if (::fstat(::fileno(conf), &st) == 0) return true;
    const int e = errno;
    KEST_LOG_ERR("fstat() failed!! errno=%d/%m", e);
    KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
    return false;
}

enum class Read { kStable, kChanging, kBeingWritten, kFailed };

// smb.conf always holds [global]: a text without any section is a file cut
// and not yet written again (a shell's ">", an editor writing in place),
// never a configuration to build from, nor one the dump may publish over.
constexpr int kWrittenAttempts = 20;
constexpr unsigned kWrittenPauseMs = 50;

bool holds_section(const std::string &text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (KLIBCFileLineIsSection(text.c_str() + at, static_cast<int>(nl - at)) == 1) return true;
        at = nl + 1;
    }
    return false;
}

// The stream's text from where it stands to its end, and the stat of its
// file that describes exactly that text (kStable); kChanging when the file
// kept changing under every attempt, or cannot be read again (a pipe).
Read read_conf(std::FILE *conf, std::string &text, struct stat &st) {
    const off_t start = ::ftello(conf);
    for (int attempt = 1, written = 1;; ++attempt) {
        struct stat before {};
        if (!stat_of(conf, before)) return Read::kFailed;
        text.clear();
        if (S_ISREG(before.st_mode) && before.st_size > start) text.reserve(static_cast<std::size_t>(before.st_size - start));
        char buf[1 << 16];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, conf)) > 0;) text.append(buf, n);
        if (!std::feof(conf)) {
            const int e = errno;
            KEST_LOG_ERR("Fail to read the end of the file. errno=%d/%m", e);
            KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
            return Read::kFailed;
        }
        if (const test::BuildReadHook &hook = read_hook()) hook();
        if (!stat_of(conf, st)) return Read::kFailed;
        // A size that is not what was read: cut and written again within
        // one clock tick, which the times alone do not show.
        const bool whole = start < 0 || !S_ISREG(st.st_mode) || static_cast<off_t>(text.size()) == st.st_size - start;
        if (same_content(before, st) && whole && start == 0 && S_ISREG(st.st_mode) && !holds_section(text)) {
            if (written++ == kWrittenAttempts || ::fseeko(conf, start, SEEK_SET) != 0) return Read::kBeingWritten;
            kest::sleep_ms(kWrittenPauseMs);
            --attempt;
            continue;
        }
        if (same_content(before, st) && whole) return Read::kStable;
        if (start < 0 || attempt == kReadAttempts || ::fseeko(conf, start, SEEK_SET) != 0) return Read::kChanging;
    }
}

int build(std::FILE *conf, KEST_SHARE_DB *db) {
    if (!conf || !db || !db->pDb) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!writer_copy(db)) return -1;
    std::string text;
    struct stat st {};
    const Read read = read_conf(conf, text, st);
    if (read == Read::kFailed) return -1;
    if (read == Read::kBeingWritten) {
        KEST_LOG_ERR("[%s] holds no section: being written, not read", KEST_SHARE_SMB_CONF);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    {
        Accounts accounts(db);
        Builder b(db);
        if (!b.ready()) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        std::string line;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            line.assign(text, at, nl - at);
            at = nl + 1;
            if (KLIBCFileLineIsSection(line.c_str(), static_cast<int>(line.size())) == 1)
                b.header(line);
            else
                b.line(line);
        }
        b.flush();
    }
    // Without a stamp the next open reads smb.conf again.
    const bool stamped = read == Read::kStable;
    if (!stamped)
        KEST_LOG(LOG_WARNING, "smb.conf changed while it was read; the share database is built unstamped");
    if (KLIBCBdbConfSyncTimeSet(db->pDb, static_cast<int32_t>(st.st_mtime)) != 0 ||
        !(stamped ? conf_stamp_set(db->pDb, st) : conf_stamp_clear(db->pDb))) {
        KEST_LOG_ERR("KLIBCBdbConfSyncTimeSet() failed!! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    return 0;
}

}  // namespace

void kest::sdk::share::test::set_build_read_hook(BuildReadHook hook) { read_hook() = std::move(hook); }

extern "C" int KESTShareDBBuild(FILE *pConf, KEST_SHARE_DB *pDb) noexcept {
    return KEST_GUARDED(-1, build(pConf, pDb));
}
