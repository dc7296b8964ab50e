#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "internal.h"
#include "kestfd.hpp"
#include "kestrun.hpp"
#include "kestshell.hpp"

namespace {

// The reduced checksum list is gathered in a file of our own: a fixed name
// under the world-writable /tmp could be planted (a link, or lines) by
// anyone before root appends to it and copies it onto the boot partition.
class ListFile {
public:
    bool create() {
        char tmpl[] = "/tmp/" KEST_CKSUM_LIST_FILE ".tmp.XXXXXX";
        fd_.reset(::mkostemp(tmpl, O_CLOEXEC));
        if (!fd_) return false;
        path_ = tmpl;
        return true;
    }
    ~ListFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string &path() const { return path_; }
    int fd() const { return fd_.get(); }

private:
    kest::UniqueFd fd_;
    std::string path_;
};

// The name field of a list line as the verifier reads it: the third
// blank-separated word ("<crc> <size> <name> <offset> <sample>"); empty for
// the totals line and for anything too short to be a data line.
std::string_view name_field(std::string_view line) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    std::size_t at = line.find_first_not_of(blanks);
    if (at == std::string_view::npos || line[at] == '#') return {};
    for (int skip = 0; skip < 2; ++skip) {
        at = line.find_first_of(blanks, at);
        if (at == std::string_view::npos) return {};
        at = line.find_first_not_of(blanks, at);
        if (at == std::string_view::npos) return {};
    }
    return line.substr(at, line.find_first_of(blanks, at) - at);
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Appends to out every line of the patch's list that names file, without
// regard to case; "./file" is the same file to the verifier, which joins
// the name to the directory. False when none does or the list cannot be
// read or written.
bool append_lines_of(const char *file, const ListFile &out) {
    // The patch's own list, checked before the update began: a link or FIFO
    // put in its place since is neither followed nor waited on.
    kest::UniqueFd fd(::open(KEST_CKSUM_LIST_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    kest::UniqueFile list(::fdopen(fd.get(), "r"));
    if (!list) return false;
    fd.release();
    const std::string_view name(file);
    bool found = false;
    struct LineBuffer {
        char *text = nullptr;
        std::size_t cap = 0;
        ~LineBuffer() { std::free(text); }
    } buf;
    ssize_t n;
    while ((n = ::getline(&buf.text, &buf.cap, list.get())) >= 0) {
        std::string line(buf.text, static_cast<std::size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::string_view field = name_field(line);
        if (field.starts_with("./")) field.remove_prefix(2);
        if (!same_ignoring_case(field, name)) continue;
        line += '\n';
        if (!kest::write_whole(out.fd(), line.data(), line.size())) return false;
        found = true;
    }
    return found && !std::ferror(list.get());
}

int install(bool read_only) {
    ListFile list;
    if (!read_only && !list.create()) {
        KEST_LOG_ERR("Fail to get checksum. [%s]", KEST_CKSUM_LIST_FILE);
        return -1;
    }
    const std::string list_arg = read_only ? std::string() : kest::shell_quote(list.path());

    int count = 0;
    UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
    std::string cmd;
    for (int i = 0; i < count; ++i) {
        const UPDT_PATCH_INFO &row = rows[i];
        if (row.fneedupdate != 1 || std::strcmp(row.file, KEST_CKSUM_LIST_FILE) == 0) continue;
        if (!read_only) {
            if (!append_lines_of(row.file, list)) {
                KEST_LOG_ERR("Fail to get checksum. [%s]", row.file);
                return -1;
            }
        }
        cmd = std::string("/bin/cp -f ") + row.file + " " + KEST_BOOT_MOUNT_POINT;
        if (!kest::run(kest::Shell{cmd}, kest::updt::quiet_child()).ok(kest::Policy::AnyNonZeroFails)) {
            KEST_LOG_ERR("fail to install patch.");
            return -1;
        }
    }
    if (read_only) return 0;

    cmd = "/bin/cp -f " + list_arg + " " + KEST_BOOT_MOUNT_POINT + "/" + KEST_CKSUM_LIST_FILE;
    if (int ret = UPDTExecute(cmd.c_str()); ret != 0) {
        KEST_LOG_ERR("Cmd [%s] fail, ret = %d [%m]", cmd.c_str(), ret);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UPDTBootImageInstall(int blReadOnly) noexcept {
    try {
        return install(blReadOnly != 0);
    } catch (...) {
        return -1;
    }
}
