#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "file/file_internal.h"
#include "kestshared.hpp"

namespace kest::core {

bool FileBuf::reserve(std::size_t n) {
    if (data_ && n <= cap_) return true;
    if (n >= SIZE_MAX / 2) return false;
    std::size_t cap = cap_ * 2 > n ? cap_ * 2 : n;
    char *p;
    if (owned_) {
        p = static_cast<char *>(mem_realloc(data_, cap + 1));
    } else {
        p = static_cast<char *>(mem_alloc(cap + 1));
        if (p) std::memcpy(p, data_, size_);
    }
    if (!p) return false;
    data_ = p;
    cap_ = cap;
    owned_ = true;
    data_[size_] = '\0';
    return true;
}

char *Scratch::buffer(std::size_t n) {
    if (n <= sizeof small_) return small_;
    if (heap_ && n <= cap_) return heap_;
    auto *p = static_cast<char *>(mem_alloc(n));
    if (!p) return nullptr;
    mem_free(heap_);
    heap_ = p;
    cap_ = n;
    return heap_;
}

char *Scratch::assign(std::string_view text) {
    char *p = buffer(text.size() + 1);
    if (!p) return nullptr;
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

namespace {

// A file only root or the caller can write is as long as they made it.
std::size_t read_bound(const struct stat &st) {
    return kest::shared_file_trusted(st) ? SIZE_MAX : kForeignReadMax;
}

}  // namespace

int read_fd_all(int fd, const struct stat &st, FileBuf &buf) {
    // A regular file's size tells how much to ask for, so that one read
    // usually does; a file that grew meanwhile is still read to its end.
    const bool regular = S_ISREG(st.st_mode);
    const std::size_t max = read_bound(st);
    if (regular && static_cast<std::uintmax_t>(st.st_size) > max) return KLIB_ERR_READ_FAILED;
    const std::size_t hint = regular && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (hint > kMaxFileBytes) return KLIB_ERR_READ_FAILED;
    if (!buf.reserve(hint ? hint + 1 : 4096)) return KLIB_ERR_OUT_OF_MEMORY;
    buf.set_size(0);
    for (;;) {
        if (buf.size() > kMaxFileBytes) return KLIB_ERR_READ_FAILED;
        if (buf.capacity() == buf.size() && !buf.reserve(buf.size() + 4096)) return KLIB_ERR_OUT_OF_MEMORY;
        std::size_t room = buf.capacity() - buf.size();
        ssize_t n = ::read(fd, buf.data() + buf.size(), room);
        if (n < 0) {
            if (errno == EINTR) continue;
            return KLIB_ERR_READ_FAILED;
        }
        if (n == 0) break;
        buf.set_size(buf.size() + static_cast<std::size_t>(n));
        if (buf.size() > max) return KLIB_ERR_READ_FAILED;
        // Short of what was asked right at the reported size: the end.
        if (regular && static_cast<std::size_t>(n) < room && buf.size() == hint) break;
    }
    return 0;
}

int read_path_all(const char *path, FileBuf &buf) {
    // Under /tmp a file that is no link and would be trusted in a shared
    // directory reads the same in any directory: the directory's own stat
    // is left to the other cases.
    if (std::strncmp(path, "/tmp/", 5) == 0) {
        UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | kOpenNoWait));
        if (!fd && errno == ENOENT) return KLIB_ERR_OPEN_FAILED;
        struct stat st;
        if (fd && ::fstat(fd.get(), &st) == 0 && kest::shared_file_trusted(st)) return read_fd_all(fd.get(), st, buf);
    }
    // A fixed name under /tmp is anyone's to plant: only a file of root's
    // (or the caller's) that nobody else may write is read there.
    if (kest::in_shared_dir(path)) {
        struct stat st;
        UniqueFd fd = kest::shared_file_open(path, &st);
        if (!fd) return KLIB_ERR_OPEN_FAILED;
        return read_fd_all(fd.get(), st, buf);
    }
    struct stat st;
    const UniqueFd fd = open_caller_read(path, st);
    if (!fd || !S_ISREG(st.st_mode)) return KLIB_ERR_OPEN_FAILED;
    return read_fd_all(fd.get(), st, buf);
}

int read_path_key(const char *path, FileBuf &buf) {
    // /proc and /sys hand a file over a page at a time: a short read there
    // is no end. Fixed names under /tmp are judged by their status.
    if (std::strncmp(path, "/proc/", 6) == 0 || std::strncmp(path, "/sys/", 5) == 0 ||
        std::strncmp(path, "/tmp/", 5) == 0 || kest::in_shared_dir(path))
        return read_path_all(path, buf);
    struct stat opened;
    const UniqueFd fd = open_caller_read(path, opened);
    if (!fd) return KLIB_ERR_OPEN_FAILED;
    if (!buf.reserve(1)) return KLIB_ERR_OUT_OF_MEMORY;
    const std::size_t room = buf.capacity();
    ssize_t n;
    do {
        n = ::pread(fd.get(), buf.data(), room, 0);
    } while (n < 0 && errno == EINTR);
    // A pipe, FIFO or terminal cannot be read at an offset: refused unread.
    if (n < 0 && errno == ESPIPE) return KLIB_ERR_OPEN_FAILED;
    if (n > 0 && static_cast<std::size_t>(n) < room) {
        buf.set_size(static_cast<std::size_t>(n));
        return 0;
    }
    // Full, empty or failed: what it is decides (a device, a directory).
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return KLIB_ERR_READ_FAILED;
    if (!S_ISREG(st.st_mode)) return KLIB_ERR_OPEN_FAILED;
    if (n < 0) return KLIB_ERR_READ_FAILED;
    buf.set_size(static_cast<std::size_t>(n));
    // The rest as read_fd_all reads it, after what is already here.
    const std::size_t max = read_bound(st);
    if (static_cast<std::uintmax_t>(st.st_size) > max) return KLIB_ERR_READ_FAILED;
    const std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (hint > kMaxFileBytes) return KLIB_ERR_READ_FAILED;
    while (n > 0) {
        if (buf.size() > kMaxFileBytes) return KLIB_ERR_READ_FAILED;
        if (buf.capacity() == buf.size() && !buf.reserve(std::max(hint, buf.size() + 4096)))
            return KLIB_ERR_OUT_OF_MEMORY;
        const std::size_t want = buf.capacity() - buf.size();
        n = ::pread(fd.get(), buf.data() + buf.size(), want, static_cast<off_t>(buf.size()));
        if (n < 0) {
            if (errno == EINTR) {
                n = 1;
                continue;
            }
            return KLIB_ERR_READ_FAILED;
        }
        buf.set_size(buf.size() + static_cast<std::size_t>(n));
        if (buf.size() > max) return KLIB_ERR_READ_FAILED;
        if (static_cast<std::size_t>(n) < want && buf.size() == hint) break;
    }
    return 0;
}

namespace {

// Compared here rather than by memcmp: keys are short, and a call out of
// the vector loops below makes the compiler keep their registers on the
// stack for the whole loop.
inline bool same_bytes(const char *a, const char *b, std::size_t n) {
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    for (; n > 0; ++a, ++b, --n)
        if (*a != *b) return false;
    return true;
}

#ifdef __SSE2__
// The vector searches look at many places at a time where both the first
// and the last byte of the needle (k >= 2 bytes) are in place, and compare
// only those whole. They go as far as whole blocks reach, leave in *at the
// first place not yet looked at, and return the match or null.
const char *scan_sse2(const char *t, std::size_t n, const char *needle, std::size_t k, std::size_t *at) {
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[k - 1]);
    std::size_t i = *at;
    for (; i + k - 1 + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + i + k - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        for (; mask; mask &= mask - 1) {
            const char *p = t + i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (same_bytes(p + 1, needle + 1, k - 2)) return p;
        }
    }
    *at = i;
    return nullptr;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KEST_SCAN_AVX2 1
#define KEST_AVX2 __attribute__((target("avx2")))
// Lanes set where a match may start among the 32 places from a, the
// needle's last byte at b.
KEST_AVX2 inline __m256i candidates_avx2(const char *a, const char *b, __m256i first, __m256i last) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    return _mm256_and_si256(_mm256_cmpeq_epi8(x, first), _mm256_cmpeq_epi8(y, last));
}

KEST_AVX2 inline const char *verify_avx2(const char *t, __m256i lanes, const char *needle, std::size_t k) {
    for (auto mask = static_cast<unsigned>(_mm256_movemask_epi8(lanes)); mask; mask &= mask - 1) {
        const char *p = t + static_cast<std::size_t>(__builtin_ctz(mask));
        if (same_bytes(p + 1, needle + 1, k - 2)) return p;
    }
    return nullptr;
}

KEST_AVX2 const char *scan_avx2(const char *t, std::size_t n, const char *needle, std::size_t k,
                                std::size_t *at) {
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[k - 1]);
    // Two cursors rather than one with an offset: indexed loads cost the
    // loop an extra step each.
    const char *a = t + *at, *b = a + k - 1;
    const char *const end = t + n;
    // Four blocks a round, so that the loop's own upkeep does not dominate:
    // candidates are rare, most rounds are one test.
    for (; end - b >= 128; a += 128, b += 128) {
        const __m256i c0 = candidates_avx2(a, b, first, last);
        const __m256i c1 = candidates_avx2(a + 32, b + 32, first, last);
        const __m256i c2 = candidates_avx2(a + 64, b + 64, first, last);
        const __m256i c3 = candidates_avx2(a + 96, b + 96, first, last);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c2, c3));
        if (_mm256_testz_si256(any, any)) continue;
        const char *p = verify_avx2(a, c0, needle, k);
        if (!p) p = verify_avx2(a + 32, c1, needle, k);
        if (!p) p = verify_avx2(a + 64, c2, needle, k);
        if (!p) p = verify_avx2(a + 96, c3, needle, k);
        if (p) return p;
    }
    for (; end - b >= 32; a += 32, b += 32)
        if (const char *p = verify_avx2(a, candidates_avx2(a, b, first, last), needle, k)) return p;
    *at = static_cast<std::size_t>(a - t);
    return nullptr;
}

bool have_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif
#endif

}  // namespace

const char *find_text(std::string_view text, std::string_view needle) {
    const std::size_t n = text.size(), k = needle.size();
    if (k == 0) return text.data();
    if (k > n) return nullptr;
    std::size_t i = 0;
#ifdef __SSE2__
    if (k >= 2) {
        const char *m = nullptr;
#ifdef KEST_SCAN_AVX2
        if (have_avx2()) m = scan_avx2(text.data(), n, needle.data(), k, &i);
#endif
        if (!m) m = scan_sse2(text.data(), n, needle.data(), k, &i);
        if (m) return m;
    }
#endif
    const void *m = ::memmem(text.data() + i, n - i, needle.data(), k);
    return static_cast<const char *>(m);
}

bool split_key(std::string_view line, KeyFields &out) {
    std::size_t i = line.find_first_not_of('=');
    if (i == std::string_view::npos) return false;
    std::size_t j = line.find('=', i);
    if (j == std::string_view::npos) {
        out.key = std::string_view(line.data() + i, line.size() - i);
        out.rest = std::string_view();
    } else {
        out.key = std::string_view(line.data() + i, j - i);
        out.rest = std::string_view(line.data() + j + 1, line.size() - j - 1);
    }
    return true;
}

const char *trimmed(std::string_view text, Scratch &s, std::size_t *len) {
    const std::string_view t = trim_view(logical_line(text));
    *len = t.size();
    return s.assign(t);
}

bool line_key_is(std::string_view line, std::string_view key) {
    if (is_comment(line)) return false;
    KeyFields f;
    if (!split_key(line, f)) return false;
    return f.key.size() >= key.size() && trim_view(f.key) == key;
}

namespace {

// Upper-cases text into out. 0; 1 when the text cannot be converted (the
// reason is in the error state); -1 when memory is short.
int upper(std::string_view text, Scratch &in, Scratch &out, std::string_view &result) {
    const char *src = in.assign(text);
    if (!src) return -1;
    std::size_t size = text.size() * 3 + 4;
    for (int pass = 0; pass < 2; ++pass) {
        if (size > INT32_MAX) return -1;
        char *dst = out.buffer(size);
        if (!dst) return -1;
        int n = KLIBCUnicodeUTF8StrUpper(src, dst, static_cast<int>(size));
        if (n < 0) return KLIBCErrorGet() == KLIB_ERR_OUT_OF_MEMORY ? -1 : 1;
        if (static_cast<std::size_t>(n) < size) {
            result = std::string_view(dst, static_cast<std::size_t>(n));
            return 0;
        }
        size = static_cast<std::size_t>(n) + 1;
    }
    return 1;
}

}  // namespace

int LineMatcher::init(const char *pattern, int flags) {
    flags_ = flags;
    never_ = false;
    pattern_ = pattern;
    if (flags & KLIB_FILE_CASELESS) {
        std::string_view up;
        int r = upper(pattern_, line_, pat_, up);
        if (r < 0) return KLIB_ERR_OUT_OF_MEMORY;
        never_ = r > 0;
        pattern_ = up;
    }
    return 0;
}

int LineMatcher::match(std::string_view line) {
    if (never_ || is_comment(line)) return 0;
    if (flags_ & KLIB_FILE_CASELESS) {
        int r = upper(line, line_, up_, line);
        if (r < 0) return -1;
        if (r > 0) return 0;
    }
    if (flags_ & KLIB_FILE_PREFIX) return line.substr(0, pattern_.size()) == pattern_ ? 1 : 0;
    if (flags_ & KLIB_FILE_SUFFIX) {
        if (ends_with_newline(line)) line.remove_suffix(1);
        return line.size() >= pattern_.size() &&
                       line.substr(line.size() - pattern_.size()) == pattern_
                   ? 1
                   : 0;
    }
    return line.find(pattern_) != std::string_view::npos ? 1 : 0;
}

int find_matching_line(std::string_view text, LineMatcher &m, bool last, std::size_t &at,
                       std::string_view &line) {
    int found = 0;
    for_each_line(text, [&](std::string_view raw) {
        int r = m.match(logical_line(raw));
        if (r < 0) {
            found = -1;
            return false;
        }
        if (r > 0) {
            at = static_cast<std::size_t>(raw.data() - text.data());
            line = raw;
            found = 1;
        }
        return !(found && !last);
    });
    return found;
}

namespace {
bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

bool line_is_section(std::string_view line) {
    if (!begins_section(line)) return false;
    std::size_t end = line.size();
    while (end > 0 && blank(line[end - 1])) --end;
    return end > 0 && line[end - 1] == ']';
}

bool line_names_section(std::string_view line, std::string_view name) {
    if (line.size() < name.size() + 2 || line[0] != '[') return false;
    if (line.substr(1, name.size()) != name || line[name.size() + 1] != ']') return false;
    for (std::size_t i = name.size() + 2; i < line.size(); ++i)
        if (!blank(line[i])) return false;
    return true;
}

int pair_line_add(std::string_view line, Scratch &s, KLIB_SZ_LIST **pair, KLIB_SZ_HASH **hash) {
    // Lines without '=' cannot split; not handing them over spares a
    // bad-argument report for every blank line.
    if (line.find('=') == std::string_view::npos) return 0;
    const char *text = s.assign(line);
    if (!text) return KLIB_ERR_OUT_OF_MEMORY;
    KLIBCSzListReset(*pair);
    if (KLIBCStrSepPair(text, pair) < 0) return KLIBCErrorGet() == KLIB_ERR_OUT_OF_MEMORY ? -1 : 0;
    return KLIBCSzHashSetValue(hash, KLIBCSzListGet(*pair, 0), KLIBCSzListGet(*pair, 1)) < 0 ? -1 : 0;
}

bool key_reads_back(const char *key) {
    const std::string_view k(key);
    if (k.empty()) return true;
    if (k.find_first_of("=\r\n") != std::string_view::npos) return false;
    if (k.front() == '#' || k.front() == ';') return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(k.front()) || blank(k.back())) return false;
    return !(k.size() >= 2 && k.front() == '"' && k.back() == '"');
}

bool hash_keys_read_back(const KLIB_SZ_HASH *h) {
    if (!h) return true;
    for (int i = 0; i < h->nBuckets; ++i)
        if (h->slots[i].key && !key_reads_back(h->slots[i].key)) return false;
    return true;
}

bool hash_breaks_line(const KLIB_SZ_HASH *h) {
    if (!h) return false;
    for (int i = 0; i < h->nBuckets; ++i) {
        const KLIB_SZ_HASH_SLOT &s = h->slots[i];
        if (s.key && (breaks_line(s.key) || breaks_line(s.value))) return true;
    }
    return false;
}

}  // namespace kest::core
