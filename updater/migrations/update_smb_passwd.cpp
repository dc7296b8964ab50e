#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kestfd.hpp"
#include "kestrewrite.hpp"
#include "migrations/migrate_internal.h"

namespace {

// System accounts (uid 0 to 1023) have no business in the Samba password
// file. A uid of all ones (-1 as a signed value) is not one of them.
bool is_system_account(std::string_view line) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos) return false;
    if (line[i] == '#' || line[i] == '\n' || line[i] == '\0') return false;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::size_t p = colon + 1;
    unsigned long long uid = 0;
    std::size_t digits = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') {
        if (uid <= 1023) uid = uid * 10 + static_cast<unsigned>(line[p] - '0');
        ++p;
        ++digits;
    }
    return digits > 0 && p < line.size() && line[p] == ':' && uid <= 1023;
}

}  // namespace

extern "C" int UpdateSmbPasswd(void) noexcept {
    kest::UniqueFile in(std::fopen(UPDT_SMB_PASSWD, "r"));
    if (!in) return -1;
    kest::AtomicFile out;
    if (const kest::RewriteStatus made = out.open(UPDT_SMB_PASSWD); !made.ok()) {
        errno = made.err;
        if (made.step == kest::RewriteStep::kStream) KEST_LOG_ERR("open tmpfile failed, %m");
        else KEST_LOG_ERR("mkstemp tmpfile failed, %m");
        return -1;
    }
    // The file keeps its owner and mode across the rewrite; one that cannot
    // be looked at gets the temporary's own (this process's, 0600).
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    mode_t mode = 0600;
    struct stat st;
    if (::fstat(::fileno(in.get()), &st) == 0) {
        uid = st.st_uid;
        gid = st.st_gid;
        mode = st.st_mode;
    }

    char *line = nullptr;
    std::size_t cap = 0;
    ssize_t len;
    int dropped = 0;
    while ((len = ::getline(&line, &cap, in.get())) >= 0) {
        std::string_view text(line, static_cast<std::size_t>(len));
        if (is_system_account(text)) {
            ++dropped;
            continue;
        }
        if (std::fwrite(line, 1, text.size(), out.stream()) != text.size())
            KEST_LOG_ERR("fputs failed (%m) %s", out.temp_path());
    }
    std::free(line);
    if (std::ferror(in.get())) {
        KEST_LOG_ERR("read smbpasswd failed (%m) %d", errno);
        return -1;
    }
    // Nothing to drop: the file stays as it is.
    if (dropped == 0) return 0;

    const kest::RewriteStatus done = out.commit(uid, gid, mode);
    if (done.ok()) return 0;
    errno = done.err;
    if (done.step == kest::RewriteStep::kRename)
        KEST_LOG_ERR("rename [%s] failed (%m) %d", out.temp_path(), done.err);
    else if (done.step == kest::RewriteStep::kDirSync)
        // The new file is in place, but a crash may still bring the old one back.
        KEST_LOG_ERR("write [%s] failed (%m) %d", UPDT_SMB_PASSWD, done.err);
    else
        KEST_LOG_ERR("write [%s] failed (%m) %d", out.temp_path(), done.err);
    return -1;
}
