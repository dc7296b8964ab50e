/*
 * Copies bytes between two open descriptors through kest::copy_fd and turns a failure into a
 * library error code. Cancellation is checked once before starting and again in the per-block
 * callback. The callback returning false stops the copy, and the stop flag separates a cancel from
 * an I/O error. The side that failed picks the mapping: a write failure also distinguishes no
 * space and quota. The C entry point rejects negative descriptors and passes a default CopyWay.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "copy_internal.h"
#include "kestfd.hpp"

namespace {

void read_failed(int err) {
    if (err == EIO || err == EBADF) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    else if (err == EFAULT) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
    else {
        KEST_LOG_ERR("Unable to readfile, errno=%d(%s)", err, std::strerror(err));
        KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
    }
}

void write_failed(int err) {
    if (err == EIO || err == EBADF) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    else if (err == EFAULT) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
    else if (err == ENOSPC) KEST_SET_ERROR(KLIB_ERR_NO_SPACE);
    else if (err == EDQUOT) KEST_SET_ERROR(kest::sdk::copy::kErrQuota);
    else {
        KEST_LOG_ERR("Unable to writefile, errno=%d(%s)", err, std::strerror(err));
        KEST_SET_ERROR(KLIB_ERR_UNEXPECTED_ERRNO);
    }
}
}  // namespace

int kest::sdk::copy::copy_data(int in, int out, uint64_t size, void (*progress)(uint64_t, uint64_t),
                               int (*isCancelled)(void), const kest::CopyWay &way) {
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    // With size 0 there is nothing to interrupt, so no cancellation check is made.
    if (size > 0 && cancelled()) {
        KEST_SET_ERROR(KEST_COPY_ERR_CANCELLED);
        return -1;
    }
    bool stop = false;
    const kest::CopyStatus s = kest::copy_fd(in, out, size, [&](uint64_t got, uint64_t done) {
        if (progress) progress(got, done);
        // Asked before each block, as before the first.
        stop = done < size && cancelled();
        return !stop;
    }, way);
    // A cancel is checked before s.err, so it wins over any error the stopped copy left behind.
    if (stop) {
        KEST_SET_ERROR(KEST_COPY_ERR_CANCELLED);
        return -1;
    }
    // Out of memory is reported the same way whether reading or writing failed.
    if (s.err == ENOMEM) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (s.err) {
        if (s.reading) read_failed(s.err);
        else write_failed(s.err);
        return -1;
    }
    // The copy ended with no errno but not all bytes were written.
    if (s.short_write) {
        KEST_SET_ERROR(kest::sdk::copy::kErrShort);
        return -1;
    }
    return 0;
}

extern "C" int KESTCopyFileCopyFd(int in, int out, uint64_t size, void (*progress)(uint64_t, uint64_t),
                                  int (*isCancelled)(void)) noexcept {
    if (in < 0 || out < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return kest::sdk::copy::copy_data(in, out, size, progress, isCancelled, {});
}
