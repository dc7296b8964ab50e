#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kestfd.hpp"
#include "share_enc_internal.h"

namespace kest::sdk::share::enc {

int export_send(KEST_SHARE_ENC_INFO &info) {
    const auto name = request_name(info);
    if (!name) return -1;
    const std::string path = std::string(kExportPrefix) + *name;
    // Whatever happens, the export file is read once and gone.
    struct Unlink {
        const std::string &p;
        ~Unlink() { ::unlink(p.c_str()); }
    } gone{path};
    // Not followed, and a pipe planted in /tmp cannot hold the open.
    kest::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        KEST_LOG(LOG_DEBUG, "%s open failed.", path.c_str());
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        return -1;
    }
    std::fputs("Content-Type:application/octet-stream\n", stdout);
    std::fprintf(stdout, "Content-Disposition:inline; filename=\"%s.key\"\n\n", name->c_str());
    char piece[64];
    int rc = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), piece, sizeof piece);
        if (n < 0) {
            KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
            rc = -1;
            break;
        }
        if (n == 0) break;
        if (std::fwrite(piece, 1, static_cast<std::size_t>(n), stdout) != static_cast<std::size_t>(n)) {
            KEST_LOG_ERR("after write");
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            rc = -1;
            break;
        }
    }
    if (std::fflush(stdout) != 0 && rc == 0) {
        KEST_LOG_ERR("after write");
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        rc = -1;
    }
    return rc;
}

}  // namespace kest::sdk::share::enc
