#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

struct FileClose {
    FILE *f = nullptr;
    ~FileClose() {
        if (f) std::fclose(f);
    }
};

}  // namespace

extern "C" int UpdateSmbPasswd(void) {
    FileClose in{std::fopen(UPDT_SMB_PASSWD, "r")};
    if (!in.f) return -1;
    char tmp[] = UPDT_SMB_PASSWD ".XXXXXX";
    int fd = ::mkstemp(tmp);
    if (fd < 0) {
        KEST_LOG_ERR("mkstemp tmpfile failed, %m");
        return -1;
    }
    FileClose out{::fdopen(fd, "w")};
    if (!out.f) {
        KEST_LOG_ERR("open tmpfile failed, %m");
        ::close(fd);
        ::unlink(tmp);
        return -1;
    }
    // The file keeps its owner and mode across the rewrite.
    struct stat st;
    if (::fstat(::fileno(in.f), &st) == 0) {
        (void)!::fchown(fd, st.st_uid, st.st_gid);
        (void)!::fchmod(fd, st.st_mode & 07777);
    }

    char *line = nullptr;
    std::size_t cap = 0;
    ssize_t len;
    int dropped = 0;
    while ((len = ::getline(&line, &cap, in.f)) >= 0) {
        std::string_view text(line, static_cast<std::size_t>(len));
        if (is_system_account(text)) {
            ++dropped;
            continue;
        }
        if (std::fwrite(line, 1, text.size(), out.f) != text.size())
            KEST_LOG_ERR("fputs failed (%m) %s", tmp);
    }
    std::free(line);
    if (std::ferror(in.f)) {
        KEST_LOG_ERR("read smbpasswd failed (%m) %d", errno);
        ::unlink(tmp);
        return -1;
    }
    if (dropped == 0) {
        // Nothing to drop: the file stays as it is.
        ::unlink(tmp);
        return 0;
    }
    // Flushed and synced before the rename, so that a crash leaves the old
    // file or the whole new one.
    int err = 0;
    if (std::fflush(out.f) != 0 || std::ferror(out.f) || ::fsync(fd) != 0) err = errno ? errno : EIO;
    if (std::fclose(out.f) != 0 && err == 0) err = errno;
    out.f = nullptr;
    if (err != 0) {
        errno = err;
        KEST_LOG_ERR("write [%s] failed (%m) %d", tmp, err);
        ::unlink(tmp);
        return -1;
    }
    if (::rename(tmp, UPDT_SMB_PASSWD) != 0) {
        KEST_LOG_ERR("rename [%s] failed (%m) %d", tmp, errno);
        ::unlink(tmp);
        return -1;
    }
    return 0;
}
