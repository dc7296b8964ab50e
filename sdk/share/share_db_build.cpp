#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestguard.hpp"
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

int build(std::FILE *conf, KEST_SHARE_DB *db) {
    if (!conf || !db || !db->pDb) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!writer_copy(db)) return -1;
    Accounts accounts(db);
    Builder b(db);
    if (!b.ready()) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *buf = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&buf, &cap, conf)) >= 0) {
        std::string line(buf, static_cast<std::size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (KLIBCFileLineIsSection(line.c_str(), static_cast<int>(line.size())) == 1)
            b.header(line);
        else
            b.line(line);
    }
    std::free(buf);
    b.flush();
    if (!std::feof(conf)) {
        const int e = errno;
        KEST_LOG_ERR("Fail to read the end of the file. errno=%d/%m", e);
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    struct stat st {};
    if (::fstat(::fileno(conf), &st) != 0) {
        const int e = errno;
        KEST_LOG_ERR("fstat() failed!! errno=%d/%m", e);
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    if (KLIBCBdbConfSyncTimeSet(db->pDb, static_cast<int32_t>(st.st_mtime)) != 0 || !conf_stamp_set(db->pDb, st)) {
        KEST_LOG_ERR("KLIBCBdbConfSyncTimeSet() failed!! kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTShareDBBuild(FILE *pConf, KEST_SHARE_DB *pDb) noexcept {
    return KEST_GUARDED(-1, build(pConf, pDb));
}
