#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    // In root's key folder, so nobody else made it; still never followed.
    kest::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        KEST_LOG(LOG_DEBUG, "%s open failed.", path.c_str());
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        return -1;
    }
    std::fputs("Content-Type:application/octet-stream\n", stdout);
    std::fprintf(stdout, "Content-Disposition:inline; filename=\"%s.key\"\n\n", name->c_str());
    // The headers go out first, the key then beneath the stream: a failed
    // flush counts as a failed write.
    const kest::CopyStatus sent =
        std::fflush(stdout) == 0 ? kest::copy_fd(fd.get(), ::fileno(stdout)) : kest::CopyStatus{0, EIO};
    if (sent.reading) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    if (!sent.ok()) {
        KEST_LOG_ERR("after write");
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace kest::sdk::share::enc
