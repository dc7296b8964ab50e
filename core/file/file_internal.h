// Line rules and whole-file reading shared by the configuration-file
// operations. These helpers set no error state: they return a KLIB_ERR_*
// code (0 for success) and the calling operation records it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "internal.h"

namespace kest::core {

// A growable byte buffer through the core's allocator, always NUL-terminated
// after its last byte.
class FileBuf {
public:
    FileBuf() = default;
    // Starts in the caller's storage of cap bytes (the NUL among them) and
    // moves to the heap only for more: a small file costs no allocation.
    FileBuf(char *storage, std::size_t cap) : data_(storage), cap_(cap - 1), owned_(false) { data_[0] = '\0'; }
    FileBuf(const FileBuf &) = delete;
    FileBuf &operator=(const FileBuf &) = delete;
    ~FileBuf() {
        if (owned_) mem_free(data_);
    }

    // Room for n bytes and the terminating NUL. False when memory is short.
    bool reserve(std::size_t n);
    char *data() { return data_ ? data_ : empty_; }
    const char *data() const { return data_ ? data_ : empty_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cap_; }
    void set_size(std::size_t n) {
        size_ = n;
        if (data_) data_[n] = '\0';
    }
    std::string_view view() const { return {data(), size_}; }

private:
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;  // bytes usable, the NUL not counted
    bool owned_ = true;    // data_ is the heap's (or null)
    char empty_[1] = {'\0'};
};

// A NUL-terminated copy of a piece of text, on the stack when it is short.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { mem_free(heap_); }

    // The copy, or null when memory is short.
    char *assign(std::string_view text);
    // A buffer of at least n bytes (contents undefined), or null.
    char *buffer(std::size_t n);

private:
    char small_[256];
    char *heap_ = nullptr;
    std::size_t cap_ = 0;
};

// The most a configuration file may hold: a caller may name a file in a
// tree others write, and a sparse file there would be read without end.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// Reads everything from fd into buf. 0, or KLIB_ERR_READ_FAILED (also for
// more than kMaxFileBytes) / KLIB_ERR_OUT_OF_MEMORY. st is the descriptor's
// status (for the size hint).
int read_fd_all(int fd, const struct stat &st, FileBuf &buf);

// Opens path read-only (kOpenNoWait) and reads it whole. 0, or
// KLIB_ERR_OPEN_FAILED (also for anything but a regular file),
// KLIB_ERR_READ_FAILED or KLIB_ERR_OUT_OF_MEMORY.
int read_path_all(const char *path, FileBuf &buf);

// The same for a key read: a file that fits buf's room comes in one
// positioned read, its status asked only when that read fills the room or
// gives nothing. The same codes.
int read_path_key(const char *path, FileBuf &buf);

// Calls f(raw) for every line of text, raw holding its "\n" when it has one.
// f returns true to go on.
template <class F>
void for_each_line(std::string_view text, F &&f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const void *nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
        std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text.data()) + 1
                             : text.size();
        if (!f(std::string_view(text.data() + pos, end - pos))) return;
        pos = end;
    }
}

// What the C string functions see of a line: the bytes before its first NUL.
inline std::string_view logical_line(std::string_view raw) {
    const auto *nul = static_cast<const char *>(std::memchr(raw.data(), '\0', raw.size()));
    return nul ? std::string_view(raw.data(), static_cast<std::size_t>(nul - raw.data())) : raw;
}

inline bool is_comment(std::string_view line) {
    return !line.empty() && (line[0] == '#' || line[0] == ';');
}

inline bool ends_with_newline(std::string_view text) { return !text.empty() && text.back() == '\n'; }

// The key field of a line: its first non-empty piece when cut at '=', and
// what follows the '=' ending it (empty when none does). False when the line
// has no such piece.
struct KeyFields {
    std::string_view key;
    std::string_view rest;
};
bool split_key(std::string_view line, KeyFields &out);

// The value text of a line as the key reads take it: the rest after the key's
// '=' up to the newline. False when it is empty (the line has no value).
inline bool value_field(std::string_view rest, std::string_view &out) {
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    if (rest.empty()) return false;
    out = rest;
    return true;
}

// What KLIBCStrTrimSpace leaves of text that holds no NUL: blanks (space,
// tab, CR, LF) off both ends, then one pair of quotes. A view into text, so
// that a read need not copy what it only compares or hands out once.
inline std::string_view trim_view(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

// Trims a copy of text (as trim_view) into s. Null when memory is short; the
// trimmed text and its length otherwise.
const char *trimmed(std::string_view text, Scratch &s, std::size_t *len);

// Whether the line is not a comment and its key equals key.
bool line_key_is(std::string_view line, std::string_view key);

// The first occurrence of needle in text, or null (memmem, faster for the
// short needles keys are: vector compares, AVX2 where the processor has it).
const char *find_text(std::string_view text, std::string_view needle);

// Calls f(offset, raw) for every line of text whose key equals key (in file
// order), each raw line with its "\n". Only the places where the key's text
// occurs are looked at, in one pass from the start. f returns 1 to go on, 0
// to stop, or a negative value to fail with it; that value or 0 is returned.
template <class F>
int for_each_key_line(std::string_view text, std::string_view key, F &&f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t hit = pos;
        if (!key.empty()) {
            const char *m = find_text(text.substr(pos), key);
            if (!m) return 0;
            hit = static_cast<std::size_t>(m - text.data());
        }
        const void *prev = hit > pos ? ::memrchr(text.data() + pos, '\n', hit - pos) : nullptr;
        std::size_t start =
            prev ? static_cast<std::size_t>(static_cast<const char *>(prev) - text.data()) + 1 : pos;
        const void *nl = std::memchr(text.data() + hit, '\n', text.size() - hit);
        std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text.data()) + 1
                             : text.size();
        std::string_view raw(text.data() + start, end - start);
        if (line_key_is(logical_line(raw), key)) {
            int r = f(start, raw);
            if (r <= 0) return r;
        }
        pos = end;
    }
    return 0;
}

// The pattern test of KLIBCFileLineMatch, with the pattern prepared once.
class LineMatcher {
public:
    // 0, or KLIB_ERR_OUT_OF_MEMORY. An upper-casing failure of the pattern
    // leaves a matcher that matches nothing (with the reason in the error
    // state).
    int init(const char *pattern, int flags);
    // 1 or 0; -1 when memory is short.
    int match(std::string_view line);

private:
    int flags_ = 0;
    bool never_ = false;
    std::string_view pattern_;
    Scratch pat_, line_, up_;
};

// The first (last, when asked) line of text that m accepts: its offset and
// raw text with its "\n". 1 when found, 0 when none, -1 when memory is short.
int find_matching_line(std::string_view text, LineMatcher &m, bool last, std::size_t &at,
                       std::string_view &line);

// Section headers: '[' first, last non-blank ']' (blanks as isspace).
bool line_is_section(std::string_view line);
bool line_names_section(std::string_view line, std::string_view name);
inline bool begins_section(std::string_view line) { return !line.empty() && line[0] == '['; }

// Adds the pair of a "key=value" line to *hash, through the caller's pair
// list (emptied first) and scratch. 0 when added or passed over (no '=', or
// an empty key); -1 when a list or hash operation failed and set the error
// state; else a KLIB_ERR_* code.
int pair_line_add(std::string_view line, Scratch &s, KLIB_SZ_LIST **pair, KLIB_SZ_HASH **hash);

// A key, value or section name that would not stay on its own line.
inline bool breaks_line(const char *s) { return s && std::strchr(s, '\n') != nullptr; }
bool hash_breaks_line(const KLIB_SZ_HASH *h);

// Whether a key written as a "key=value" line reads back as itself: no '=',
// CR or LF in it, no '#' or ';' first (a comment), no space or tab at either
// end and no enclosing quotes (the readers trim both). Any other key would
// read as another key or none, and each write of it would add a line. The
// empty key passes: each writer has its own rule for it.
bool key_reads_back(const char *key);
bool hash_keys_read_back(const KLIB_SZ_HASH *h);

// Writes all of text to a stream. False on a write error.
inline bool put(FILE *out, std::string_view text) {
    return text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// Formats one pair through a line format that KLIBCFileCheckFormat accepted.
inline bool put_pair(FILE *out, const char *format, const char *key, const char *value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::fprintf(out, format, key, value) >= 0;
#pragma GCC diagnostic pop
}

}  // namespace kest::core
