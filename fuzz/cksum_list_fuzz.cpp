// The patch's checksum list (checksum.kest) and the files it names, as a
// patch from outside may carry them: KESTCksumListVerify over the list, and
// the two readers it is built on, KESTCksumTmpMatch (the reference tool's
// output line) and KESTCksumSampleGet (the offset field and the sample), on
// the same files.
//
// Input: one byte of flags, then sections separated by "%%\n": the list,
// then the contents of zImage, rd.gz and VERSION (a missing section, no
// file). The directory also holds "link" (a symbolic link to zImage) and
// "fifo". Flags: bit 0 asks for the totals line; bit 1 runs /bin/cat as the
// reference tool, so that a file's own first line stands for the tool's
// output and a match can be reached, else the host's cksum (its POSIX CRC,
// without the appliance's "-o 3"), which the seeds' lines match; bits 2-7
// shift the offset fields given to KESTCksumSampleGet.
//
// Names with ".." are left alone: the list's names are read as paths below
// the patch directory, and a name that leaves it would have the tool read
// whatever file of the host it reaches (a device or /proc hangs the run).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "internal.h"
#include "updt.h"

using kest::fuzz::check;

namespace {

const char *const kFiles[] = {"zImage", "rd.gz", "VERSION"};

std::vector<std::string_view> sections(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t at = s.find("%%\n");
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 3);
    }
}

bool known_code(int rc) {
    switch (rc) {
    case 0:
    case KLIB_ERR_OPEN_FAILED:
    case KLIB_ERR_READ_FAILED:
    case KLIB_ERR_STAT_FAILED:
    case KLIB_ERR_SYSCALL:
    case KEST_CKSUM_ERR_SEEK:
    case KEST_CKSUM_ERR_OFFSET:
    case KEST_CKSUM_ERR_MISMATCH: return true;
    default: return false;
    }
}

// The first line's first two words, as the reference tool would print them,
// must match; a changed CRC must not.
void tmp_match(const std::string &path, std::string_view content) {
    const std::size_t nl = content.find('\n');
    const std::string_view first = content.substr(0, nl);
    // A line longer than the reader's buffer, or with a NUL, is read only
    // in part: no words to expect.
    if (first.size() >= 511 || first.find('\0') != std::string_view::npos) {
        const int rc = KESTCksumTmpMatch(path.c_str(), "0", "0");
        check(rc == 0 || rc == KEST_CKSUM_ERR_MISMATCH);
        return;
    }
    const char *blanks = " \t\r\n\v\f";
    std::vector<std::string> w;
    for (std::size_t i = 0; i < first.size() && w.size() < 2;) {
        const std::size_t start = first.find_first_not_of(blanks, i);
        if (start == std::string_view::npos) break;
        const std::size_t end = first.find_first_of(blanks, start);
        w.emplace_back(first.substr(start, end - start));
        i = end;
    }
    if (w.size() < 2) {
        check(KESTCksumTmpMatch(path.c_str(), "0", "0") == KEST_CKSUM_ERR_MISMATCH);
        return;
    }
    check(KESTCksumTmpMatch(path.c_str(), w[0].c_str(), w[1].c_str()) == 0);
    check(KESTCksumTmpMatch(path.c_str(), (w[0] + "x").c_str(), w[1].c_str()) == KEST_CKSUM_ERR_MISMATCH);
    check(KESTCksumTmpMatch(path.c_str(), w[0].c_str(), nullptr) == KEST_CKSUM_ERR_MISMATCH);
}

// A sample taken is the sum of at most four bytes that lie inside the file;
// an empty file has its fixed one.
void sample(const std::string &path, int64_t field) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    int64_t offset = field, value = -1, size = -1;
    const int rc = KESTCksumSampleGet(path.c_str(), &offset, &value, &size);
    check(known_code(rc) || rc == KLIB_ERR_INVALID_ARG);
    if (rc != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_size == 0) {
        check(size == 0 && offset == 0 && value == KEST_CKSUM_EMPTY_SAMPLE);
        return;
    }
    check(size == st.st_size);
    check(value >= 0 && value <= 4 * 255);
    check(offset >= 0 && offset + (size < 4 ? size : 4) <= size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string &dir = kest::fuzz::private_dir();
    if (::symlink("zImage", (dir + "/link").c_str()) != 0 || ::mkfifo((dir + "/fifo").c_str(), 0600) != 0)
        std::abort();
    if (::access("/bin/cat", X_OK) != 0 || ::access("/usr/bin/cksum", X_OK) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const int flags = data[0];
    const std::vector<std::string_view> parts = sections({reinterpret_cast<const char *>(data + 1), size - 1});
    if (parts[0].find("..") != std::string_view::npos) return 0;

    std::vector<std::string> made;
    made.push_back(kest::fuzz::put_file(KEST_CKSUM_LIST_FILE, parts[0]));
    for (std::size_t i = 1; i < parts.size() && i <= std::size(kFiles); ++i)
        made.push_back(kest::fuzz::put_file(kFiles[i - 1], parts[i]));

    kest::updt::cksum_tool() = {flags & 2 ? "/bin/cat" : "/usr/bin/cksum", false};
    const int rc = KESTCksumListVerify(kest::fuzz::private_dir().c_str(), flags & 1);
    check(known_code(rc));
    if (rc == 0 && (flags & 1)) check(parts[0].find("Kestcksum") != std::string_view::npos);

    const int64_t delta = flags >> 2;
    for (std::size_t i = 1; i < made.size(); ++i) {
        tmp_match(made[i], parts[i]);
        const int64_t file_size = static_cast<int64_t>(parts[i].size());
        for (int64_t field : {int64_t{-1}, delta, file_size + delta, INT64_MAX, INT64_MIN}) sample(made[i], field);
    }
    const std::string &dir = kest::fuzz::private_dir();
    sample(dir + "/link", delta + 3);
    sample(dir + "/fifo", delta);

    for (const std::string &path : made) kest::fuzz::remove_file(path);
    return 0;
}
