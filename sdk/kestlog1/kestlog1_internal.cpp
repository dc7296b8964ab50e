#include "kestlog1_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "kestcore.h"
#include "kestsleep.hpp"
#include "kesttree.hpp"
#include "kesttree_root.hpp"

namespace kest::sdk::kestlog1 {

namespace {

constexpr LogClass kClasses[] = {
    {nullptr, nullptr, nullptr, nullptr, 0},
    {"System", "syslogfile", "/var/log/kestsys.log", "syslogfilesize_MAX", 131072},
    {"System", "syslogfile", "/var/log/kestsys.log", "syslogfilesize_MAX", 131072},
    {"Connection", "connlogfile", "/var/log/kestconn.log", "connlogfilesize_MAX", 65536},
    {"CurrentConnection", nullptr, nullptr, nullptr, 0},
    {"Backup", "bkplogfile", "/var/log/kestbackup.log", "bkplogfilesize_MAX", 65536},
    {"UsbCopy", "copylogfile", "/var/log/kestcopy.log", "copylogfilesize_MAX", 65536},
    {"NetworkBackup", "netbkplogfile", "/var/log/kestnetbkp.log", "netbkplogfilesize_MAX", 65536},
    {"", "surlogfile", "/var/log/kestsur.log", "surlogfilesize_MAX", 65536},
};

std::atomic<std::time_t (*)()> g_clock{nullptr};

// A writer holding the lock works for milliseconds; waiting a whole second
// per refusal would stall every writer racing it, so the ten seconds are
// spent in short steps.
constexpr unsigned kLockStepMs = 10;
constexpr int kLockSteps = kRetries * 1000 / kLockStepMs;

// The ring's folder and the file in it, into ring; false with the error
// state set.
bool open_with_retries(const char *path, Access access, LockedRing &ring) {
    const int flags = access == Access::kWrite ? O_RDWR | O_CREAT : O_RDONLY;
    for (int count = 0;; ++count) {
        kest::tree::At at = kest::tree::open_parent(AT_FDCWD, path);
        if (at) ring.fd = kest::tree::open_file(at.dir.get(), at.name, flags, 0600);
        if (at && ring.fd) {
            ring.dir = std::move(at.dir);
            ring.name = std::move(at.name);
            return true;
        }
        // What is no file to open (a directory, a link, a FIFO, a socket,
        // another mount) stays so.
        if (count >= kRetries || errno == EISDIR || errno == ELOOP || errno == ENXIO || errno == EINVAL ||
            errno == ENOTDIR || errno == EXDEV)
            break;
        if (access == Access::kWrite) KEST_LOG_BARE(LOG_ERR, "count=%d, errno=%d/%m", count, errno);
        kest::sleep_ms(1000);
    }
    if (access == Access::kWrite) KEST_LOG_BARE(LOG_ERR, "logfile %s open error while writing!", path);
    KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
    return false;
}

bool lock_with_retries(int fd) {
    for (int step = 0; step <= kLockSteps; ++step) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        kest::sleep_ms(kLockStepMs);
    }
    return false;
}

}  // namespace

const LogClass *log_class(int cls) {
    if (cls < 1 || cls > 8) return nullptr;
    return &kClasses[cls];
}

std::string class_path(int cls) {
    const LogClass *c = log_class(cls);
    if (!c || !c->path_key) return {};
    char path[32] = "";
    if (KLIBCFileGetKeyValue(KEST_LOG_CONF, c->path_key, path, sizeof path, 0) > 1) return path;
    return c->file;
}

std::optional<LockedRing> ring_open_locked(const char *path, Access access) {
    // Each replacement is another process's finished shrink or mend, so a
    // writer that keeps losing the race still ends; a small bound would
    // fail it while others make progress.
    constexpr int kReplacedRetries = 1000;
    for (int attempt = 0; attempt <= kReplacedRetries; ++attempt) {
        LockedRing ring;
        if (!open_with_retries(path, access, ring)) return std::nullopt;
        if (!lock_with_retries(ring.fd.get())) {
            KEST_LOG_ERR("flock %s failed: %m", path);
            KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
            return std::nullopt;
        }
        struct stat held {}, named {};
        if (::fstat(ring.fd.get(), &held) != 0) break;
        if (::fstatat(ring.dir.get(), ring.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            kest::tree::same_file(held, named)) {
            if (!S_ISREG(held.st_mode) || kest::tree::second_name_of_another(ring.dir.get(), held)) break;
            // Kept whatever the creation mask.
            if (access == Access::kWrite) (void)::fchmod(ring.fd.get(), 0600);
            return ring;
        }
        // Replaced (or removed) while this writer waited: take the new file.
    }
    KEST_LOG_ERR("%s is not a ring file to lock", path);
    KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
    return std::nullopt;
}

std::uint32_t length_at(int fd, std::int64_t offset) {
    std::uint16_t len = 0;
    if (KESTLogReadByte(fd, offset, &len, sizeof len) != 0) return 0;
    return len;
}

std::uint32_t record_at(int fd, std::int64_t at, std::int64_t end) {
    KEST_LOG_RECORD r{};
    if (at < KEST_LOG_FIRST || at + kFixed > end || KESTLogReadByte(fd, at, &r, sizeof r) != 0) return 0;
    std::uint32_t strings = r.cbProgram + r.cbUser;
    for (std::uint16_t n : r.cbArg) strings += n;
    if (r.length != kFixed + strings || at + r.length > end) return 0;
    return r.length;
}

std::time_t now() {
    auto clock = g_clock.load();
    return clock ? clock() : std::time(nullptr);
}

std::string expand_text(const std::string &text, const char *const args[4]) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '@' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '4') {
            const char *arg = args[text[i + 1] - '1'];
            if (arg && *arg) {
                out += arg;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void blank_controls(char *text) {
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7f) *p = ' ';
}

}  // namespace kest::sdk::kestlog1

namespace kest::sdk::kestlog1::test {
void set_clock(std::time_t (*clock)()) { g_clock.store(clock); }
}  // namespace kest::sdk::kestlog1::test
