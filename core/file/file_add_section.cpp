/*
 * Appends a section, a header followed by the hash's pairs in szFormat, to a file unless a line
 * already names that section. The file is opened for appending, or made by open_or_make, and read
 * whole through the same descriptor. It is scanned for the header and then wrapped in a stdio
 * stream for the write. Returns 1 when written, 0 when the section was already there, -1 with the
 * error state set otherwise.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "file/file_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileAddSection(const char *szFile, const char *szSection, const KLIB_SZ_HASH *pHash,
                                   const char *szFormat) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szSection, -1);
    KEST_CHECK_PTR(pHash, -1);
    // A newline in the name, a key or a value would add lines of its own.
    KEST_CHECK_ARG(!breaks_line(szSection) && !hash_breaks_line(pHash), -1);
    // Checked before anything is written: the section goes in place.
    if (!KLIBCFileCheckFormat(szFormat)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }

    UniqueFd fd = open_or_make(szFile, O_RDWR | O_APPEND | kOpenNoWait);
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    FileBuf buf;
    if (const int c = read_fd_all(fd.get(), st, buf)) {
        KEST_SET_ERROR(c);
        return -1;
    }
    const std::string_view name(szSection);
    bool exists = false;
    for_each_line(buf.view(), [&](std::string_view raw) {
        exists = line_names_section(logical_line(raw), name);
        return !exists;
    });
    if (exists) return 0;

    FILE *fp = ::fdopen(fd.get(), "a");
    if (!fp) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // The stream now owns the descriptor; releasing fd keeps it from being closed twice.
    fd.release();
    kest::UniqueFile stream(fp);
    // A new or empty file, too, begins with an empty line.
    if (!ends_with_newline(buf.view()) && !put(fp, "\n")) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    if (KLIBCSzHash2File(fp, szSection, pHash, szFormat) < 0) return -1;
    // fclose goes last and through release, so the stream is closed exactly once and its result is
    // checked.
    if (std::fflush(fp) != 0 || ::fsync(::fileno(fp)) != 0 || std::fclose(stream.release()) != 0) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}
