#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "domain_internal.h"
#include "domain_join_internal.h"
#include "kestfd.hpp"
#include "kestrewrite.hpp"
#include "kestdomainjoin.h"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::domain;

// The copy goes back over the file; without one the file did not exist
// before the join (or removing it is what undoes the join's list). The
// domain's own files: only the join writes them.
int put_back(const std::string &path, bool remove_without_copy) {
    const std::string bak = path + ".bak";
    if (::access(bak.c_str(), F_OK) == 0) {
        if (::rename(bak.c_str(), path.c_str()) == 0) return 0;
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return -1;
    }
    if (remove_without_copy && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return -1;
    }
    return 0;
}

// [begin, end) of the lines of text's [global] section, its header
// included; {npos, npos} when it has none.
std::pair<std::size_t, std::size_t> global_span(std::string_view text) {
    std::size_t begin = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t next = text.find('\n', at);
        next = next == std::string_view::npos ? text.size() : next + 1;
        std::string_view line = text.substr(at, next - at);
        const std::size_t lead = line.find_first_not_of(" \t");
        if (lead != std::string_view::npos && line[lead] == '[') {
            if (begin != std::string_view::npos) return {begin, at};
            const std::size_t close = line.find(']', lead);
            std::string_view name = line.substr(lead + 1, close == std::string_view::npos ? 0 : close - lead - 1);
            while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
            if (name.size() == 6 && ::strncasecmp(name.data(), "global", 6) == 0) begin = at;
        }
        at = next;
    }
    if (begin == std::string_view::npos) return {begin, begin};
    return {begin, text.size()};
}

bool read_whole(const char *path, std::string &text, struct stat *st) {
    kest::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) return false;
    text.clear();
    char buf[8192];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// smb.conf as it is now, with the copy's [global] section in place of its
// own: only what the join changed goes back; a share created or deleted
// meanwhile, which answered 0, stays as that change left it. Under the
// exclusive share lock every writer of smb.conf holds, judged at the rename
// against what was read (an edit by hand is read again).
int global_back() {
    const std::string bak = std::string(KEST_SMB_CONF_FILE) + ".bak";
    if (::access(bak.c_str(), F_OK) != 0) return 0;
    std::string saved;
    struct stat savedSt {};
    if (!read_whole(bak.c_str(), saved, &savedSt)) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    if (KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 5) != 0) return -1;
    const auto once = [&]() -> int {
        std::string now;
        struct stat st {};
        if (!read_whole(KEST_SMB_CONF_FILE, now, &st)) {
            KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
            return -1;
        }
        const auto [sb, se] = global_span(saved);
        const auto [nb, ne] = global_span(now);
        const std::string_view copy = sb == std::string_view::npos ? std::string_view()
                                                                    : std::string_view(saved).substr(sb, se - sb);
        const std::string_view head = std::string_view(now).substr(0, nb == std::string_view::npos ? 0 : nb);
        const std::string_view tail = std::string_view(now).substr(nb == std::string_view::npos ? 0 : ne);
        const std::string_view pieces[] = {head, copy, tail};
        kest::AtomicFile out;
        if (!out.open(KEST_SMB_CONF_FILE, false).ok() || !out.write(pieces).ok()) {
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
        const kest::RewriteStatus done = out.commit_if(st.st_uid, st.st_gid, st.st_mode, [&](const struct stat *was) {
            return kest::unchanged_since(&st, was);
        });
        if (done.replaced()) {
            if (done.ok()) return 0;
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
        if (kest::changed_meanwhile(done)) return kest::kChangedMeanwhile;
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return -1;
    };
    int rc = kest::rewrite_while_changed(KEST_SMB_CONF_FILE, once);
    KLIBCFileUnlock(KLIB_LOCK_SMB);
    if (rc == kest::kChangedMeanwhile) KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
    if (rc != 0) return -1;
    if (::unlink(bak.c_str()) != 0) {
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return -1;
    }
    return 0;
}

int join_restore() {
    int result = global_back();
    for (const char *name : {"workgroup", "domain_user", "domain_group"})
        if (put_back(std::string(KEST_DOMAIN_PRIVATE_DIR) + "/" + name, true) != 0) result = -1;
    return result;
}

}  // namespace

extern "C" int KESTWinJoinRestore(void) noexcept { return KEST_GUARDED(-1, join_restore()); }
