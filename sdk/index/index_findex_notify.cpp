#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "index_internal.h"
#include "kestfd.hpp"
#include "kestshared.hpp"

namespace {

// Each step of the exchange (connect, the request, the answer) waits at most this.
constexpr int kAnswerMs = 3000;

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

    // Anyone may bind the name while the daemon is not there: only root's
    // listener is the daemon, and none may hold the caller (a deletion
    // waits here under the share lock).
    kest::UniqueFd fd(kest::shared_socket_connect(KEST_FINDEX_SOCKET, kAnswerMs));
    if (!fd) {
        KEST_SET_ERROR(errno == ETIMEDOUT ? KLIB_ERR_READ_FAILED : KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // A daemon gone meanwhile is a failed write, not a SIGPIPE for the caller.
    const ssize_t sent = ::send(fd.get(), msg, sizeof msg, MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(sizeof msg)) {
        KEST_SET_ERROR(sent < 0 && errno == EAGAIN ? KLIB_ERR_READ_FAILED : KLIB_ERR_WRITE_FAILED);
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
