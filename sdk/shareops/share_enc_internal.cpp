/*
 * Helpers of the share encryption actions: Secret holds passphrases in a buffer it wipes before it
 * is freed or regrown, salted_crypt derives fixed-length crypt strings, backup_find and key_path
 * locate key files, run_fed passes secrets on a tool's standard input, and ShareHold lends or owns
 * the share a request works on.
 */
#include "share_enc_internal.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "kestfd.hpp"
#include "kestshareops.h"

namespace kest::sdk::share::enc {

void wipe(void *p, std::size_t n) {
    if (p && n) ::explicit_bzero(p, n);
}

void Secret::wipe() {
    // Wipes the whole capacity, not just the size, so bytes left from a longer earlier value are
    // cleared too.
    enc::wipe(s_.data(), s_.capacity());
    s_.clear();
}

Secret &Secret::append(std::string_view v) {
    // When the buffer is full, the bytes move into a fresh buffer of twice the needed size and the
    // old one is wiped; for example, 200 bytes held plus 100 appended reserves 600.
    if (s_.size() + v.size() > s_.capacity()) {
        std::string grown;
        grown.reserve(2 * (s_.size() + v.size()));
        grown.append(s_);
        wipe();
        s_.swap(grown);
    }
    s_.append(v);
    return *this;
}

bool salted_crypt(std::string_view text, Secret &out) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    Secret key(text);
    // The export passphrase is the crypt setting, so a result counts only when it is 34 characters
    // long and begins with those same 11 characters; the scratch area is wiped either way.
    const char *hash = ::crypt_r(key.c_str(), kExportPassphrase, data.get());
    // "$1$" + salt + "$" + 22 characters.
    const bool ok = hash && std::strlen(hash) == 34 && std::strncmp(hash, kExportPassphrase, 11) == 0;
    if (ok) out.assign(hash);
    wipe(data.get(), sizeof(crypt_data));
    return ok;
}

bool secret_field(const char *f, std::size_t width, Secret &out) {
    const std::size_t n = ::strnlen(f, width);
    // A field with no terminator within its width, for example 64 non-zero bytes in a 64-byte
    // field, is refused.
    if (n == width) return false;
    out.assign(std::string_view(f, n));
    return true;
}

std::string key_path(const KEST_SHARE_ENC_INFO &info, const std::string &name) {
    auto own = field(info.szKeyPath, sizeof info.szKeyPath);
    if (own && !own->empty()) return *own;
    return std::string(kKeyDir) + "/" + name;
}

std::optional<std::string> backup_find(const std::string &name) {
    kest::UniqueDir dir(::opendir(kKeyDir));
    if (!dir) return std::nullopt;
    while (const dirent *e = ::readdir(dir.get())) {
        const std::string_view entry(e->d_name);
        // Directory order decides which backup comes first; the export file never matches, since
        // its leading '@' gives position 0.
        const std::size_t at = entry.find('@');
        // "<name>@<rest>": a name part of at most 256 bytes and a rest.
        if (at == std::string_view::npos || at == 0 || at > 256 || at + 1 == entry.size()) continue;
        const std::string part(entry.substr(0, at));
        if (KLIBCUnicodeUTF8StrCaseCmp(part.c_str(), name.c_str()) == 0)
            return std::string(kKeyDir) + "/" + std::string(entry);
    }
    return std::nullopt;
}

off_t regular_size(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

kest::Result run_fed(const std::vector<std::string> &argv, std::string_view input, bool capture) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return kest::Result::of_start_failure(errno, false);
    kest::UniqueFd reader(fds[0]), writer(fds[1]);
    // A few lines are far less than a pipe holds: written whole before the
    // tool starts, then closed, so it reads them and an end.
    const bool written = ::write(writer.get(), input.data(), input.size()) == static_cast<ssize_t>(input.size());
    // Closing the write end first lets the tool read an end after the input; a short write counts
    // as EIO.
    writer.reset();
    if (!written) return kest::Result::of_start_failure(EIO, false);
    kest::Options o;
    o.input_fd = reader.get();
    o.output = capture ? kest::Output::Capture : kest::Output::DevNull;
    o.errors = kest::Errors::DevNull;
    o.close_other_fds = true;
    return kest::run(kest::Argv{argv}, o);
}

bool copy_file(const std::string &from, const std::string &to) {
    return run_plain({kCp, "-f", from, to}).ok(kest::Policy::AnyNonZeroFails);
}

ShareHold::~ShareHold() {
    if (owned_) {
        // The request's pointer is cleared only while it still names the share read here, so the
        // caller never keeps a freed share.
        if (info_.pShare == owned_) info_.pShare = nullptr;
        KESTShareFree(owned_);
    }
}

KESTSHARE *ShareHold::get(const std::string &name, const char *what) {
    if (info_.pShare) return info_.pShare;
    // A failed read frees whatever was returned and keeps owned_ null, so read_here stays false
    // and the destructor frees nothing.
    if (KESTShareGet(name.c_str(), &owned_) != 0 || !owned_) {
        KEST_LOG_ERR("%s(%s) failed, kesterr=0x%04X", what, name.c_str(), static_cast<unsigned>(KLIBCErrorGet()));
        KESTShareFree(owned_);
        owned_ = nullptr;
        return nullptr;
    }
    info_.pShare = owned_;
    return owned_;
}

bool store(const KESTSHARE &share) {
    if (KESTShareSet(share.szName, const_cast<KESTSHARE *>(&share), nullptr) != 0) {
        KEST_LOG_ERR("KESTShareSet(%s) failed, kesterr=0x%04X", share.szName,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return false;
    }
    return true;
}

}  // namespace kest::sdk::share::enc
