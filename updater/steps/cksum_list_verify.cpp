#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "kestfd.hpp"
#include "kestrun.hpp"

namespace kest::updt {

CksumTool &cksum_tool() {
    static CksumTool tool;
    return tool;
}

}  // namespace kest::updt

namespace {

using kest::updt::UniqueFd;

constexpr std::size_t kLineBuffer = 512;
constexpr std::size_t kMaxNumber = 15;
constexpr std::size_t kMaxName = 255;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_blank(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !is_blank(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// A name that climbs out of the list's directory or starts over at the root
// names a file the list does not cover.
bool name_stays_inside(std::string_view name) {
    if (name.empty() || name[0] == '/') return false;
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

// Decimal as atoll reads it: optional sign, digits, anything after ignored.
int64_t number(std::string_view w) {
    std::string s(w);
    return std::strtoll(s.c_str(), nullptr, 10);
}

// The reference file: unique, made exclusively and removed afterwards, since
// a fixed name under the world-writable /tmp could be planted by anyone.
class RefFile {
public:
    bool create() {
        char tmpl[] = "/tmp/cksum.tmp.XXXXXX";
        int fd = ::mkostemp(tmpl, O_CLOEXEC);
        if (fd < 0) return false;
        fd_.reset(fd);
        path_ = tmpl;
        return true;
    }
    ~RefFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return fd_.get(); }
    bool rewind() {
        return ::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0;
    }
    // KESTCksumTmpMatch on this file, read through the descriptor the tool
    // wrote to rather than opened again by name: on ext4 the close of another
    // descriptor after a truncation to nothing writes the file out (and the
    // next truncation frees the block again), a disk write for every file
    // verified. The first line as fgets would hold it.
    int match(const char *crc, const char *size) const {
        char line[512];
        ssize_t n;
        do {
            n = ::pread(fd_.get(), line, sizeof line - 1, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return KEST_CKSUM_ERR_MISMATCH;
        const void *nl = std::memchr(line, '\n', static_cast<std::size_t>(n));
        const std::size_t len =
            nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - line) + 1 : static_cast<std::size_t>(n);
        line[len] = '\0';
        return kest::updt::cksum_line_match(line, crc, size);
    }

private:
    UniqueFd fd_;
    std::string path_;
};

// Runs the reference tool on the file, its output going to the reference
// file. Without a shell: the name comes from the list and is only ever an
// argument.
bool run_cksum(const std::string &file, int out_fd) {
    const kest::updt::CksumTool &tool = kest::updt::cksum_tool();
    kest::Argv command;
    command.args.push_back(tool.path);
    if (tool.option_o3) {
        command.args.emplace_back("-o");
        command.args.emplace_back("3");
    }
    command.args.push_back(file);
    kest::Options options;
    options.input = kest::Input::DevNull;
    options.output_fd = out_fd;
    options.errors = kest::Errors::DevNull;
    options.system_signals = false;
    return kest::run(command, options).ok(kest::Policy::AnyNonZeroFails);
}

// Writes the reference words of the file into the reference file.
int reference(const std::string &file, const struct stat &st, RefFile &ref) {
    if (!ref.rewind()) return KLIB_ERR_SYSCALL;
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISLNK(st.st_mode)) {
        char words[64];
        int n = std::snprintf(words, sizeof words, "0 %lld\n",
                              S_ISLNK(st.st_mode) ? static_cast<long long>(st.st_size) : 0LL);
        return kest::write_whole(ref.fd(), words, static_cast<std::size_t>(n)) ? 0 : KLIB_ERR_SYSCALL;
    }
    return run_cksum(file, ref.fd()) ? 0 : KLIB_ERR_SYSCALL;
}

struct Sums {
    int64_t size = 0, offset = 0, sample = 0;
};

// Verifies one data line; on success adds it to the sums.
int verify_data_line(const std::string &dir, const std::vector<std::string_view> &w, RefFile &ref,
                     Sums &sums) {
    if (w.size() < 5) return KEST_CKSUM_ERR_MISMATCH;
    const std::string_view crc = w[0], size_text = w[1], name = w[2], offset_text = w[3],
                           sample_text = w[4];
    if (crc.size() > kMaxNumber || size_text.size() > kMaxNumber || name.size() > kMaxName ||
        offset_text.size() > kMaxNumber || sample_text.size() > kMaxNumber)
        return KEST_CKSUM_ERR_MISMATCH;
    if (!name_stays_inside(name)) return KEST_CKSUM_ERR_MISMATCH;

    const std::string file = dir + "/" + std::string(name);
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0) return KLIB_ERR_STAT_FAILED;
    if (int rc = reference(file, st, ref)) return rc;

    const int64_t offset_field = number(offset_text);
    int64_t offset = offset_field, sample = 0, size = 0;
    if (int rc = KESTCksumSampleGet(file.c_str(), &offset, &sample, &size)) return rc;

    if (number(sample_text) != sample || number(size_text) != size) return KEST_CKSUM_ERR_MISMATCH;
    if (ref.match(std::string(crc).c_str(), std::string(size_text).c_str()) != 0)
        return KEST_CKSUM_ERR_MISMATCH;

    // Sums no list of real files reaches: the totals cannot match them.
    Sums next;
    if (__builtin_add_overflow(sums.size, size, &next.size) ||
        __builtin_add_overflow(sums.offset, offset_field, &next.offset) ||
        __builtin_add_overflow(sums.sample, sample, &next.sample))
        return KEST_CKSUM_ERR_MISMATCH;
    sums = next;
    return 0;
}

// "#", optional blanks, "Kestcksum" and the three sums.
bool totals_match(std::string_view line, const Sums &sums) {
    line.remove_prefix(1);
    std::vector<std::string_view> w = words(line);
    return w.size() >= 4 && w[0] == "Kestcksum" && number(w[1]) == sums.size &&
           number(w[2]) == sums.offset && number(w[3]) == sums.sample;
}

int verify(const char *dir, bool require_totals) {
    if (!dir) return KLIB_ERR_OPEN_FAILED;
    char list_path[256];
    int n = std::snprintf(list_path, sizeof list_path, "%s/%s", dir, KEST_CKSUM_LIST_FILE);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof list_path) return KLIB_ERR_OPEN_FAILED;
    // The list itself, not a link's target, and never a FIFO to wait on.
    UniqueFd list_fd(::open(list_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat list_st;
    if (!list_fd || ::fstat(list_fd.get(), &list_st) != 0 || !S_ISREG(list_st.st_mode))
        return KLIB_ERR_OPEN_FAILED;
    kest::UniqueFile list(::fdopen(list_fd.get(), "r"));
    if (!list) return KLIB_ERR_OPEN_FAILED;
    list_fd.release();
    RefFile ref;
    if (!ref.create()) return KLIB_ERR_OPEN_FAILED;

    const std::string base = dir;
    Sums sums;
    int verified = 0;
    bool totals = false;
    char buf[kLineBuffer];
    while (!totals && std::fgets(buf, sizeof buf, list.get())) {
        std::string_view line(buf);
        // A line the buffer cannot hold is not one the list's format allows.
        if (!line.empty() && line.back() != '\n' && line.size() == sizeof buf - 1 &&
            !std::feof(list.get()))
            return KEST_CKSUM_ERR_MISMATCH;
        if (line.empty() || line[0] == '\n') return KEST_CKSUM_ERR_MISMATCH;
        std::size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        line.remove_prefix(lead);
        if (!line.empty() && line[0] == '#') {
            if (!totals_match(line, sums)) return KEST_CKSUM_ERR_MISMATCH;
            totals = true;
            continue;
        }
        if (int rc = verify_data_line(base, words(line), ref, sums)) return rc;
        ++verified;
    }
    // A list that cannot be read to its end has not been verified.
    if (!totals && std::ferror(list.get())) return KLIB_ERR_READ_FAILED;
    if (!totals && require_totals) return KEST_CKSUM_ERR_MISMATCH;
    if (verified == 0) return KEST_CKSUM_ERR_MISMATCH;
    return 0;
}

}  // namespace

extern "C" int KESTCksumListVerify(const char *szDir, int blRequireTotals) noexcept {
    try {
        return verify(szDir, blRequireTotals != 0);
    } catch (...) {
        return KLIB_ERR_READ_FAILED;
    }
}
