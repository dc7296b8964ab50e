#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "flash/flash_internal.h"
#include "kestfd.hpp"
#include "kestguard.hpp"

namespace {

// Every byte read before the destination is opened (not copy_fd's
// streaming): a source that cannot be read to its end leaves the
// destination as it was, and a file copied onto itself survives O_TRUNC.
int copy(const char *src, const char *dst) {
    kest::UniqueFd in(::open(src, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size));
    if (kest::read_all(in.get(), buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) return -1;
    kest::UniqueFd out(::open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out || !kest::write_whole(out.get(), buf.data(), buf.size())) return -1;
    return ::close(out.release()) == 0 ? 0 : -1;
}

}  // namespace

extern "C" int UPDTCopyFile(const char *szSrc, const char *szDst) noexcept {
    if (!szSrc || !szDst) return -1;
    return KEST_GUARDED(-1, copy(szSrc, szDst));
}
