/*
 * Inserts a line into a text file before, or with KLIB_FILE_AFTER after, the first line a pattern
 * matches, or the last one with KLIB_FILE_LAST; with no pattern the line goes at the start, or at
 * the end when KLIB_FILE_AFTER is set. The edit lambda rebuilds the whole text for rewrite_file,
 * while the patternless append writes in place through append_to_file. update_or_create runs that
 * update and is also given the content for a made file, the new line and its newline. Returns 1
 * when written, 0 with KLIB_ERR_NOT_FOUND when no line matched, else -1.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file/file_rewrite_internal.h"
#include "kestfd.hpp"

using namespace kest::core;

namespace {

// Appends the line at the end of an existing file, in place. A last line
// without its newline gets one first, so that the two do not run together.
int append_in_place(int fd, const char *line) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return KLIB_ERR_STAT_FAILED;
    if (!S_ISREG(st.st_mode)) return KLIB_ERR_OPEN_FAILED;
    char last = '\n';
    // Example: for a 10-byte file the byte at offset 9 is read, and if it is not '\n' a newline is
    // written before the line; an empty file reads nothing and keeps last as '\n'.
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) return KLIB_ERR_READ_FAILED;
    Scratch s;
    std::size_t len = 0;
    const char *text = format_pair(s, "%s%s\n", last == '\n' ? "" : "\n", line, &len);
    if (!text) return KLIB_ERR_OUT_OF_MEMORY;
    if (!kest::write_whole(fd, text, len)) return KLIB_ERR_WRITE_FAILED;
    return ::fsync(fd) == 0 ? 0 : KLIB_ERR_WRITE_FAILED;
}

// The same for a path, with the result of a rewrite: a missing file is an
// open failure that the caller may create instead.
RewriteResult append_to_file(const char *path, const char *line) {
    UniqueFd fd = open_caller_file(path, O_RDWR | O_APPEND | kOpenNoWait).fd;
    if (!fd) return {KLIB_ERR_OPEN_FAILED, true, errno};
    if (int c = append_in_place(fd.get(), line)) return {c};
    // close is checked because a write error can show up only there; release hands the descriptor
    // over so the destructor does not close it again.
    if (::close(fd.release()) != 0) return {KLIB_ERR_WRITE_FAILED};
    return {};
}

}  // namespace

extern "C" int KLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szNewLine,
                                int flags) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szNewLine, -1);
    KEST_CHECK_ARG(0 <= flags, -1);
    const bool after = flags & KLIB_FILE_AFTER;

    LineMatcher m;
    if (szPattern && m.init(szPattern, flags) != 0) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    auto edit = [&](std::string_view text, FILE *out) -> int {
        // No pattern: the new line comes before all of the old text.
        if (!szPattern)
            return put(out, szNewLine) && put(out, "\n") && put(out, text) ? 0 : KLIB_ERR_WRITE_FAILED;
        std::size_t at = 0;
        std::string_view line;
        int r = find_matching_line(text, m, flags & KLIB_FILE_LAST, at, line);
        if (r < 0) return KLIB_ERR_OUT_OF_MEMORY;
        // No matching line: kRewriteDiscard comes back as c and becomes the 0 return below.
        if (r == 0) return kRewriteDiscard;
        // Example: for a matched 8-byte line at offset 5, the new line starts at offset 13, just
        // past it.
        if (after) at += line.size();
        bool ok = put(out, text.substr(0, at));
        // A matched last line without a newline gets one, so the two lines do not run together.
        if (ok && after && !ends_with_newline(line)) ok = put(out, "\n");
        ok = ok && put(out, szNewLine) && put(out, "\n") && put(out, text.substr(at));
        return ok ? 0 : KLIB_ERR_WRITE_FAILED;
    };

    Scratch s;
    const int c = update_or_create(
        szFile,
        [&] {
            if (!szPattern && after) return append_to_file(szFile, szNewLine);
            return rewrite_file(szFile, {KLIB_ERR_READ_FAILED, -1}, edit);
        },
        [&](std::size_t *len) { return format_pair(s, "%s%s", szNewLine, "\n", len); }, false);
    if (c == 0) return 1;
    if (c == kRewriteDiscard) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return 0;
    }
    KEST_SET_ERROR(c);
    return -1;
}
