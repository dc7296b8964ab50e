// Stops the wiping runner of a disk.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "disk_internal.h"
#include "kestdiag.hpp"
#include "kestguard.hpp"

namespace {

double seconds(const struct timespec &t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

// Whether the process is the runner that wrote the status file: it runs as
// root, like the file's writer, and it was already running when the file was
// last written, so a pid handed to another process after the runner died
// without removing its file is not taken for it.
bool is_runner(pid_t pid, const struct stat &status) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream statusFile(proc + "/status");
    std::string line;
    bool rootOwned = false;
    while (std::getline(statusFile, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            long uid = -1;
            fields >> uid;
            rootOwned = uid == 0;
            break;
        }
    }
    if (!rootOwned) return false;

    std::ifstream statFile(proc + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return false;
    // Fields after the command name start with the state (field 3); the
    // start time is field 22.
    std::istringstream fields(stat.substr(paren + 1));
    std::string field;
    unsigned long long startTicks = 0;
    for (int n = 3; n <= 22 && fields >> field; ++n) {
        if (n == 22) startTicks = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (startTicks == 0) return false;

    struct timespec real {}, boot {};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double started =
        seconds(real) - (seconds(boot) - static_cast<double>(startTicks) / sysconf(_SC_CLK_TCK));
    constexpr double kSlack = 1.0;  // tick rounding and clock reading jitter
    return started <= seconds(status.st_mtim) + kSlack;
}

}  // namespace

namespace {

int dd_kill(const char *szDiskPath) {
    if (szDiskPath == nullptr) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::disk::DDStatus status;
    if (!kest::disk::dd_status_find(szDiskPath, status)) return 0;
    struct stat st {};
    if (::fstat(status.fd.get(), &st) != 0) return 0;

    // Hold the process by a descriptor so that the checks and the signal
    // reach the same process even if its pid is reused meanwhile.
    kest::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, status.pid, 0)));
    if (!pidfd) {
        if (errno == ESRCH) return 0;
        KEST_LOG_ERR("failed to kill %d, errno=%m", status.pid);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    const bool runner = is_runner(status.pid, st);
    // The /proc facts belong to the held process only if it still lives.
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) != 0) return 0;
    if (!runner) {
        KEST_LOG(LOG_WARNING, "pid %d of %s is not the wiping runner of %s", status.pid, status.file.c_str(),
                 szDiskPath);
        return 0;
    }
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0) {
        KEST_LOG_ERR("failed to kill %d, errno=%m", status.pid);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTDiskDDKill(const char *szDiskPath) noexcept {
    return KEST_GUARDED(-1, dd_kill(szDiskPath));
}
