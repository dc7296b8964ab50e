#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "index_internal.h"
#include "kestfd.hpp"

namespace {

void put_le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

int32_t get_le32(const unsigned char *p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int KESTIndexFindexNotify(const char *szShare, int op) noexcept {
    using namespace kest::sdk::index;
    if (!flag(kFileIndex)) {
        KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
        return -1;
    }
    // The wire form is little-endian whatever this processor is.
    unsigned char msg[sizeof(KEST_FINDEX_NOTIFY_MSG)] = {};
    put_le32(msg, static_cast<uint32_t>(op));
    if (szShare) {
        const std::size_t n = ::strnlen(szShare, KEST_FINDEX_NOTIFY_NAME_MAX);
        std::memcpy(msg + offsetof(KEST_FINDEX_NOTIFY_MSG, szShare), szShare, n);
    }

    kest::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, KEST_FINDEX_SOCKET, sizeof KEST_FINDEX_SOCKET);
    constexpr socklen_t len = offsetof(struct sockaddr_un, sun_path) + sizeof KEST_FINDEX_SOCKET - 1;
    static_assert(len == 21);
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), len) != 0) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // A daemon gone meanwhile is a failed write, not a SIGPIPE for the caller.
    if (::send(fd.get(), msg, sizeof msg, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof msg)) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    unsigned char answer[4];
    std::size_t got = 0;
    while (got < sizeof answer) {
        const ssize_t n = ::read(fd.get(), answer + got, sizeof answer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof answer) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    if (get_le32(answer) < 0) {
        KEST_SET_ERROR(KLIB_ERR_NOT_PERMITTED);
        return -1;
    }
    return 0;
}
