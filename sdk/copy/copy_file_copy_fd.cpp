#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "copy_internal.h"

namespace {
constexpr std::size_t kBlock = 8388608;

void read_failed(int err) {
    if (err == EIO || err == EBADF) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    else if (err == EFAULT) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
    else {
        KEST_LOG_ERR("Unable to readfile, errno=%d(%s)", err, std::strerror(err));
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
    }
}

void write_failed(int err) {
    if (err == EIO || err == EBADF) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    else if (err == EFAULT) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
    else if (err == ENOSPC) KEST_SET_ERROR(KLIB_ERR_NO_SPACE);
    else if (err == EDQUOT) KEST_SET_ERROR(kest::sdk::copy::kErrQuota);
    else {
        KEST_LOG_ERR("Unable to writefile, errno=%d(%s)", err, std::strerror(err));
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
    }
}
}  // namespace

extern "C" int KESTCopyFileCopyFd(int in, int out, uint64_t size, void (*progress)(uint64_t, uint64_t),
                                  int (*isCancelled)(void)) noexcept {
    if (in < 0 || out < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kBlock]);
    if (!buf) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    uint64_t done = 0;
    while (done < size) {
        if (isCancelled && isCancelled()) {
            KEST_SET_ERROR(KEST_COPY_ERR_CANCELLED);
            return -1;
        }
        const std::size_t want = size - done < kBlock ? static_cast<std::size_t>(size - done) : kBlock;
        ssize_t got;
        do got = ::read(in, buf.get(), want);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            read_failed(errno);
            return -1;
        }
        if (got == 0) break;
        const int wrote = KESTCopyWriteAll(out, buf.get(), static_cast<int>(got));
        if (wrote < 0) {
            write_failed(errno);
            return -1;
        }
        if (wrote != got) {
            KEST_SET_ERROR(kest::sdk::copy::kErrShort);
            return -1;
        }
        done += static_cast<uint64_t>(got);
        if (progress) progress(static_cast<uint64_t>(got), done);
    }
    return 0;
}
