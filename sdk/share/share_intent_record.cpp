#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestrewrite.hpp"
#include "share_change_internal.h"
#include "share_internal.h"
#include "share_intent_internal.h"

namespace kest::sdk::share::intent {

namespace {

// The lines of the record that are no share's: a naming key as it was
// ("k\t<key>\t<value>"), a key file's bytes ("f\t<file>\t<hex>").
enum class LineKind : char { Key = 'k', KeyFile = 'f' };

// Key files are a few dozen bytes: kept in the record as hex.
std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
std::string bytes_of(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// Set while this process's change holds its record: the share lock nests,
// and a look-up that the change makes under its own hold must not settle
// that record.
std::atomic<bool> recording_now{false};

bool copy_exports() {
    std::ifstream in(kExportsFile, std::ios::binary);
    if (!in) return true;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    return atomic_rewrite(kIntentExports, RewriteOwner::given(0, 0, 0600), [&](FILE *f) {
               return std::fwrite(body.data(), 1, body.size(), f) == body.size();
           }).ok();
}

}  // namespace

bool recording() { return recording_now; }

bool record_read(Record &r) {
    std::ifstream in(kIntentFile);
    if (!in) return false;
    std::string line;
    if (std::getline(in, line)) r.since = std::strtol(line.c_str(), nullptr, 10);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            f.push_back(line.substr(at, tab - at));
        f.push_back(line.substr(at));
        if ((f.size() != 7 && f.size() != 8) || f[0].size() != 1) continue;
        const char kind = f[0][0];
        // A key line is a key and its value, a key-file line a file name and
        // its bytes in hex; the rest is a share's.
        if (kind == static_cast<char>(LineKind::Key)) {
            const std::string &key = f[1], &value = f[2];
            r.keys[key] = value;
            continue;
        }
        if (kind == static_cast<char>(LineKind::KeyFile)) {
            const std::string &file = f[1], &hex = f[2];
            r.keyFiles[file] = bytes_of(hex);
            continue;
        }
        IntentShare s;
        s.op = static_cast<IntentOp>(kind);
        s.oldName = f[1];
        s.newName = f[2];
        s.oldPath = f[3];
        s.newPath = f[4];
        s.folderMade = f[5] == "1";
        s.clean = f[6] == "1";
        if (f.size() == 8) s.backup = f[7];
        r.shares.push_back(std::move(s));
    }
    return true;
}

}  // namespace kest::sdk::share::intent

namespace kest::sdk::share {

using namespace intent;

bool intent_begin(const std::vector<IntentShare> &shares) {
    // A record still there is a change not settled: written over, what it
    // left would never be put right.
    struct stat left {};
    if (::lstat(kIntentFile, &left) == 0 || errno != ENOENT) {
        KEST_LOG_ERR("A share change left unfinished in %s is not settled: this one is not made", kIntentFile);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }
    const bool deletes = !shares.empty() && shares.front().op == IntentOp::Delete;
    if (deletes && nfs() && !copy_exports()) {
        KEST_LOG_ERR("Failed to keep a copy of %s", kExportsFile);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }
    // An encryption rewrites the key files: a rollback puts them back byte
    // for byte, so each is read whole before anything changes.
    std::vector<std::pair<std::string, std::string>> keyFiles;
    for (const IntentShare &s : shares) {
        if (s.op != IntentOp::Encrypt && s.op != IntentOp::EncMove) continue;
        std::vector<std::string> names = key_files(KEST_SHARE_ENC_KEY_DIR, s.newName);
        if (KLIBCUnicodeUTF8StrCaseCmp(s.oldName.c_str(), s.newName.c_str()) != 0)
            for (const std::string &n : key_files(KEST_SHARE_ENC_KEY_DIR, s.oldName)) names.push_back(n);
        for (const std::string &n : names) {
            std::string bytes;
            if (!key_bytes(std::string(KEST_SHARE_ENC_KEY_DIR) + "/" + n, bytes)) return false;
            keyFiles.emplace_back(n, hex_of(bytes));
        }
    }
    // Names and paths hold no control characters: tabs and newlines part
    // the fields.
    const long since = static_cast<long>(move_clock(nullptr));
    const RewriteStatus st = atomic_rewrite(kIntentFile, RewriteOwner::given(0, 0, 0600), [&](FILE *f) {
        std::fprintf(f, "%ld\n", since);
        for (const IntentShare &s : shares)
            std::fprintf(f, "%c\t%s\t%s\t%s\t%s\t%d\t%d\t%s\n", static_cast<char>(s.op), s.oldName.c_str(), s.newName.c_str(),
                         s.oldPath.c_str(), s.newPath.c_str(), s.folderMade ? 1 : 0, s.clean ? 1 : 0,
                         s.backup.c_str());
        constexpr char key = static_cast<char>(LineKind::Key), keyFile = static_cast<char>(LineKind::KeyFile);
        for (const char *k : kNamingKeys) std::fprintf(f, "%c\t%s\t%s\t\t\t0\t0\n", key, k, info_key(k).c_str());
        std::fprintf(f, "%c\tftpanonymouschroot\t%s\t\t\t0\t0\n", key, info_key("ftpanonymouschroot").c_str());
        for (const auto &kf : keyFiles)
            std::fprintf(f, "%c\t%s\t%s\t\t\t0\t0\n", keyFile, kf.first.c_str(), kf.second.c_str());
        return true;
    });
    if (!st.replaced()) {
        KEST_LOG_ERR("Failed to record the share change in %s", kIntentFile);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }
    recording_now = true;
    return true;
}

void intent_end() {
    recording_now = false;
    (void)::unlink(kIntentFile);
    (void)::unlink(kIntentExports);
}

}  // namespace kest::sdk::share
