#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestshared.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

// fopen's flags, without following a link and, for a file that exists,
// only when it is this system's own.
FILE *open_layer_file(const char *mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    int flags = O_NOFOLLOW | O_CLOEXEC;
    switch (mode[0]) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    if (tmp_file_state(kLayerFile) == TmpFile::kImpostor) {
        if (mode[0] == 'r') return nullptr;
        if (::unlink(kLayerFile) != 0) return nullptr;
    }
    const int fd = ::open(kLayerFile, flags | O_NONBLOCK, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !kest::root_only_file(st)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *f = ::fdopen(fd, mode);
    if (!f) ::close(fd);
    return f;
}

}  // namespace

extern "C" FILE *KESTVirtualSpaceLayerOpen(FILE **ppLock, const char *szMode) noexcept {
    if (!ppLock || !szMode) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    // NULL always means the file could not be had; the lock logged why.
    if (KESTVirtualSpaceLayerLock(LOCK_EX, ppLock) != 0) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return nullptr;
    }
    FILE *f = open_layer_file(szMode);
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        KESTVirtualSpaceLayerUnlock(ppLock);
    }
    return f;
}

extern "C" void KESTVirtualSpaceLayerClose(FILE *pStream, FILE **ppLock) noexcept {
    if (pStream) {
        const int flags = ::fcntl(::fileno(pStream), F_GETFL);
        const bool written = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
        std::fclose(pStream);
        if (written) KESTVirtualSpaceLayerArchive();
    }
    KESTVirtualSpaceLayerUnlock(ppLock);
}

extern "C" int KESTVirtualSpaceLayerArchive(void) noexcept {
    // With the layer file gone, so is its copy: the copy is what the next
    // boot starts from.
    if (tmp_file_state(kLayerFile) != TmpFile::kTrusted) {
        if (::unlink(kLayerArchive) != 0 && errno != ENOENT) {
            KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
            return -1;
        }
        return 0;
    }
    const int status = KLIBCProcExec("/bin/cp", "-f", kLayerFile, kLayerArchive, nullptr);
    if (status == 0) return 0;
    // A status is the copy's own failure; -1 already carries its code.
    if (status > 0) KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
    return -1;
}
