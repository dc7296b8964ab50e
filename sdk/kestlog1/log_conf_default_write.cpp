/*
 * Rewrites the log configuration with its defaults. For each of the seven classes listed it writes
 * a path key and a matching size key set to 65536, each as a tab-separated key = "value" line. The
 * file is opened (retried once a second), wrapped in a stdio stream, locked exclusively, emptied
 * and written. It is then flushed and synced before the lock is released.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "kestlog1_internal.h"
#include "kestsleep.hpp"

namespace {

// The default configuration, in this order; every size is 65536.
constexpr const char *kKeys[][2] = {
    {"syslogfile", "/var/log/kestsys.log"},  {"manlogfile", "/var/log/kestman1.log"},
    {"connlogfile", "/var/log/kestconn.log"}, {"bkplogfile", "/var/log/kestbackup.log"},
    {"copylogfile", "/var/log/kestcopy.log"}, {"netbkplogfile", "/var/log/kestnetbkp.log"},
    {"surlogfile", "/var/log/kestsur.log"},
};
constexpr int kDefaultSize = 65536;

}  // namespace

extern "C" int KESTLogConfDefaultWrite(void) noexcept {
    using kest::sdk::kestlog1::kRetries;
    int tries = 0;
    int fd = -1;
    // O_NOFOLLOW refuses a symbolic link at the final name, so the write cannot land through one.
    while ((fd = ::open(KEST_LOG_CONF, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) < 0) {
        if (++tries > kRetries) {
            KEST_LOG_BARE(LOG_ERR, "open file lock failed");
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        kest::sleep_ms(1000);
    }
    kest::UniqueFile f(::fdopen(fd, "r+"));
    if (!f) {
        ::close(fd);
        KEST_LOG_BARE(LOG_ERR, "Failed to transfer file description into fd");
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // The counter carries over from the open loop, so both waits share one budget of kRetries;
    // lock attempts do not sleep between tries.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (++tries > kRetries) {
            KEST_LOG_BARE(LOG_ERR, "log file lock failed");
            KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
            return -1;
        }
    }
    bool ok = ::ftruncate(fd, 0) == 0;
    for (const auto &k : kKeys) {
        ok = ok && std::fprintf(f.get(), "%s\t=\t\"%s\"\n", k[0], k[1]) > 0;
        // The size key is the path key with size_MAX appended, for example syslogfilesize_MAX =
        // "65536".
        ok = ok && std::fprintf(f.get(), "%ssize_MAX\t=\t\"%d\"\n", k[0], kDefaultSize) > 0;
    }
    // fflush always runs, but fsync runs only when everything before it succeeded.
    ok = std::fflush(f.get()) == 0 && ok && ::fsync(fd) == 0;
    ::flock(fd, LOCK_UN);
    if (!ok) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
