#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "internal.h"
#include "kestguard.hpp"
#include "kestrewrite.hpp"

namespace kest::updt {

namespace {

// The whole content of fd, read from its start.
bool read_all(int fd, std::string &out) {
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

// The edit of KLIBCFileSetKeyValue: the first line of the key takes the pair
// and later ones go; without one, the pair is added after a line feed that
// ends an unfinished last line.
std::string with_pair(std::string_view text, const char *key, const std::string &pair) {
    std::string out;
    bool replaced = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string line(text.substr(pos, end - pos));
        if (!KLIBCFileLineKeyMatch(line.c_str(), key)) {
            out += line;
        } else if (!replaced) {
            out += pair;
            replaced = true;
        }
        pos = end;
    }
    if (!replaced) {
        if (!text.empty() && text.back() != '\n') out += '\n';
        out += pair;
    }
    return out;
}

int key_set(const char *key, const char *value) {
    // As the core refuses them: an empty key, or a line feed that adds lines.
    if (!key || !value || !*key || std::strchr(key, '\n') || std::strchr(value, '\n')) return -1;
    // A FIFO planted here would hold the read, a link lend its target's text.
    UniqueFd fd = tmp_name_claim(UPDT_MESSAGE_FILE, TmpKind::kFile, 0644);
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return -1;
    std::string text;
    if (!read_all(fd.get(), text)) return -1;
    fd.reset();

    std::string pair(std::strlen(key) + std::strlen(value) + sizeof KLIB_FILE_FMT_QUOTED, '\0');
    pair.resize(static_cast<std::size_t>(
        std::snprintf(pair.data(), pair.size(), KLIB_FILE_FMT_QUOTED, key, value)));
    const std::string content = with_pair(text, key, pair);
    // The rename replaces the name itself, never what it might point to.
    const RewriteStatus res =
        atomic_rewrite(UPDT_MESSAGE_FILE, RewriteOwner::given(st.st_uid, st.st_gid, st.st_mode),
                       [&](FILE *out) { return std::fwrite(content.data(), 1, content.size(), out) == content.size(); });
    return res.ok() ? 0 : -1;
}

}  // namespace

int message_key_set(const char *key, const char *value) noexcept { return KEST_GUARDED(-1, key_set(key, value)); }

}  // namespace kest::updt

extern "C" int UPDTMessageSet(const char *szKey, const char *szValue) noexcept {
    if (!szKey || !szValue) return -1;
    char line[1024];
    std::snprintf(line, sizeof line, "%s=\"%s\"", szKey, szValue);
    kest::UniqueFd fd = kest::updt::tmp_name_claim(UPDT_MESSAGE_FILE, kest::updt::TmpKind::kFile, 0644);
    if (!fd) return -1;
    // Unlike the padded progress line, a shorter message would leave the end
    // of a longer old one behind the closing quote: cut the file after it.
    return kest::updt::state_fd_write(fd.get(), line, true, true, true);
}
