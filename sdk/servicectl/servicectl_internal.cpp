/*
 * Helpers shared by service control. They run rc.d scripts and programs, find and kill processes
 * by exact name through /proc, read yes/no keys and restart avahi. run_rc builds the script path
 * and defers to run_program. kill_named collects pids through pids_named, then uses process_named
 * again to re-check each one after the grace period.
 */
#include "servicectl_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestfd.hpp"
#include "kestsleep.hpp"

namespace kest::sdk::service {

int run_program(const char *path, const char *arg1, const char *arg2) noexcept {
    // The runner answers 255 for a program it cannot execute, which would
    // pass for a script that ran: only what can run is started.
    struct stat st;
    // stat follows links, so a link to an executable regular file is accepted.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || ::access(path, X_OK) != 0) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        return -1;
    }
    return KLIBCProcExec(path, arg1, arg2, nullptr, nullptr);
}

int run_rc(const char *script, const char *word) noexcept {
    char path[128];
    // kRcDir is 19 characters, leaving room for script names up to 108 characters in the 128-byte
    // path.
    std::snprintf(path, sizeof path, "%s%s", kRcDir, script);
    return run_program(path, word);
}

namespace {

// The name and state of /proc/<pid>/stat: "pid (name) S ...", the name
// being everything up to the last ')'.
bool process_named(const char *pid, const char *name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char buf[256];
    // One read of up to 255 bytes is enough here because only the pid, the name and the state
    // letter are needed.
    const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char *open = std::strchr(buf, '(');
    // The last ')' is used because the name may itself hold ')' or spaces: "12 (a) b) S" yields
    // the name "a) b".
    const char *close = std::strrchr(buf, ')');
    // Requiring the space after ')' also makes close[2] readable, since the buffer is
    // NUL-terminated.
    if (!open || !close || close < open || close[1] != ' ') return false;
    // A zombie has ended; only its parent's wait is missing.
    if (close[2] == 'Z' || close[2] == 'X') return false;
    const std::size_t len = static_cast<std::size_t>(close - open - 1);
    // The lengths must match, so a name that merely starts with name, such as "ftpd2" for "ftpd",
    // is rejected.
    return len == std::strlen(name) && std::memcmp(open + 1, name, len) == 0;
}

bool all_digits(const char *s) {
    // An empty string is no pid.
    if (!*s) return false;
    for (; *s; ++s)
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

}  // namespace

int pids_named(const char *name, pid_t *pids, int max) noexcept {
    UniqueDir dir(::opendir("/proc"));
    if (!dir) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    int count = 0;
    while (const dirent *e = ::readdir(dir.get())) {
        // Non-numeric entries such as "self" or "net" are skipped.
        if (!all_digits(e->d_name) || !process_named(e->d_name, name)) continue;
        // Counting continues past max, so the caller learns the full number while only the first
        // max pids are stored.
        if (count < max) pids[count] = static_cast<pid_t>(std::atoi(e->d_name));
        ++count;
    }
    return count;
}

int kill_named(const char *name) noexcept {
    constexpr int kMax = 256;
    pid_t pids[kMax];
    const int found = pids_named(name, pids, kMax);
    if (found < 0) return -1;
    // found may exceed kMax; only the stored pids are signalled.
    const int n = found < kMax ? found : kMax;
    for (int i = 0; i < n; ++i) ::kill(pids[i], SIGTERM);
    // Nothing matched, so the 100 ms wait is skipped.
    if (n == 0) return 0;
    sleep_ms(100);
    for (int i = 0; i < n; ++i) {
        char pid[16];
        std::snprintf(pid, sizeof pid, "%d", static_cast<int>(pids[i]));
        // Only a pid that still holds a live process of that name gets SIGKILL; processes that
        // have exited or become zombies are left alone.
        if (process_named(pid, name)) ::kill(pids[i], SIGKILL);
    }
    // The number sent SIGTERM, not the number that ended.
    return n;
}

bool is_yes(const char *value) noexcept { return value && ::strcasecmp(value, "yes") == 0; }

bool key_is_yes(const char *file, const char *key, bool *failed) noexcept {
    char value[256] = "";
    const int rc = KLIBCFileGetKeyValue(file, key, value, sizeof value, 0);
    // Only rc < 0 is a failure; an absent key (rc 0) just reads as false.
    if (failed) *failed = rc < 0;
    return rc > 0 && is_yes(value);
}

}  // namespace kest::sdk::service

namespace kest::sdk::service {

int restart_avahi() noexcept {
    const int handled = KLIBNetService(static_cast<int>(KEST_SERVICE_AVAHI), KEST_SERVICE_RESTART, nullptr);
    // Both a -1 from service control and a result without bit 0x80000 give -1; a result of 0x80000
    // gives 0.
    return handled == -1 || !(handled & 0x80000) ? -1 : 0;
}

}  // namespace kest::sdk::service
