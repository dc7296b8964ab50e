#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "kestdiag.hpp"
#include "kestshared.hpp"
#include "kesttree.hpp"

namespace kest {

bool foreign_file_read(const char *path, std::size_t max, std::string &out) {
    out.clear();
    struct stat st {};
    UniqueFd fd = tree::open_file(AT_FDCWD, path, O_RDONLY, 0, &st);
    if (!fd) return false;
    // A second name would let its owner have root read whatever it names.
    if (st.st_nlink != 1) {
        errno = EMLINK;
        return false;
    }
    const auto too_large = [&] {
        KEST_LOG_ERR("%s is larger than %zu bytes: ignored", path, max);
        out.clear();
        out.shrink_to_fit();
        errno = ENOENT;
        return false;
    };
    const auto size = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
    if (size > max) return too_large();
    // One byte past the bound tells a file that grew beyond it since.
    std::size_t cap = std::min(size, max) + 1, got = 0;
    for (;;) {
        out.resize(cap);
        int err = 0;
        const ssize_t n = read_all(fd.get(), out.data() + got, cap - got, &err);
        if (n < 0 || err) {
            out.clear();
            errno = n < 0 ? errno : err;
            return false;
        }
        got += static_cast<std::size_t>(n);
        if (got < cap) break;
        if (got > max) return too_large();
        cap = std::min(cap * 2, max + 1);
    }
    out.resize(got);
    return true;
}

}  // namespace kest
