// A process killed before its k-th write point: a write to a regular file,
// a rename or a sync. Linked into a test binary (the test arms it with
// kest_killpoint_arm in the child that does the work) or preloaded into a
// program (KEST_KILLPOINT=k). Unarmed, every call passes straight through.
// The same points, and flock, can instead hold the process: it says so on
// one descriptor and waits on another until the test lets it go.
//
// glibc's stdio writes through its internal write, so a buffered stream is
// seen at its fsync and rename, which is where a rewrite becomes durable.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define KP_EXPORT __attribute__((visibility("default")))

static long armed_at;
static long seen;

static void *real(const char *name) {
    void *fn = dlsym(RTLD_NEXT, name);
    if (!fn) abort();
    return fn;
}
#define REAL(name) \
    static __typeof__(name) *real_##name; \
    if (!real_##name) real_##name = (__typeof__(name) *)real(#name)

static void note_and_die(const char *op, long k) {
    const char *log = getenv("KEST_KILLPOINT_LOG");
    if (log) {
        REAL(write);
        char line[128];
        int n = snprintf(line, sizeof line, "%ld %s\n", k, op);
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (n > 0) real_write(fd, line, (size_t)n);
            close(fd);
        }
    }
    kill(getpid(), SIGKILL);
    _exit(137);
}

// The hold: before the k-th call of `op` whose file is `path` (any file
// when empty), once.
static char hold_op[16];
static char hold_path[4096];
static long hold_at_k;
static long hold_seen;
static int hold_notify = -1, hold_go = -1;

static int same_path(int fd, const char *path) {
    if (!hold_path[0]) return 1;
    if (path) return strcmp(path, hold_path) == 0;
    char link[64], named[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, named, sizeof named - 1);
    if (n < 0) return 0;
    named[n] = 0;
    return strcmp(named, hold_path) == 0;
}

static void hold_point(const char *op, int fd, const char *path) {
    if (__atomic_load_n(&hold_at_k, __ATOMIC_SEQ_CST) <= 0 || strcmp(op, hold_op) != 0 || !same_path(fd, path)) return;
    if (__atomic_add_fetch(&hold_seen, 1, __ATOMIC_SEQ_CST) != hold_at_k) return;
    __atomic_store_n(&hold_at_k, 0, __ATOMIC_SEQ_CST);
    REAL(write);
    char c = 'h';
    while (real_write(hold_notify, &c, 1) < 0) {
    }
    // A byte, or the test's end of the pipe closed, lets it go on.
    while (read(hold_go, &c, 1) < 0) {
    }
    close(hold_notify);
    close(hold_go);
}

static int holding(void) { return __atomic_load_n(&hold_at_k, __ATOMIC_SEQ_CST) > 0; }

// A write point of its own name, also counted as "point" (any of them).
static void hold_points(const char *op, int fd, const char *path) {
    hold_point(op, fd, path);
    hold_point("point", fd, path);
}

static int armed(void) { return __atomic_load_n(&armed_at, __ATOMIC_SEQ_CST) > 0; }

static void point(const char *op) {
    if (!armed()) return;
    long k = __atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST);
    if (k >= __atomic_load_n(&armed_at, __ATOMIC_SEQ_CST)) note_and_die(op, k);
}

static int regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

__attribute__((constructor)) static void from_environment(void) {
    const char *k = getenv("KEST_KILLPOINT");
    if (k) {
        armed_at = strtol(k, NULL, 10);
        // Only the process the test started is armed, not the tools it runs.
        unsetenv("KEST_KILLPOINT");
        unsetenv("LD_PRELOAD");
    }
}

KP_EXPORT void kest_killpoint_arm(long k) {
    __atomic_store_n(&seen, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&armed_at, k, __ATOMIC_SEQ_CST);
}

KP_EXPORT void kest_killpoint_hold(const char *op, const char *path, long k, int notify, int go) {
    snprintf(hold_op, sizeof hold_op, "%s", op);
    snprintf(hold_path, sizeof hold_path, "%s", path ? path : "");
    hold_notify = notify;
    hold_go = go;
    __atomic_store_n(&hold_seen, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&hold_at_k, k, __ATOMIC_SEQ_CST);
}

KP_EXPORT long kest_killpoint_seen(void) { return __atomic_load_n(&seen, __ATOMIC_SEQ_CST); }

KP_EXPORT ssize_t write(int fd, const void *buf, size_t n) {
    REAL(write);
    if (holding() && regular(fd)) hold_points("write", fd, NULL);
    if (armed() && regular(fd)) point("write");
    return real_write(fd, buf, n);
}

KP_EXPORT ssize_t pwrite(int fd, const void *buf, size_t n, off_t off) {
    REAL(pwrite);
    if (holding() && regular(fd)) hold_points("pwrite", fd, NULL);
    if (armed() && regular(fd)) point("pwrite");
    return real_pwrite(fd, buf, n, off);
}

KP_EXPORT ssize_t pwrite64(int fd, const void *buf, size_t n, off_t off) {
    REAL(pwrite64);
    if (holding() && regular(fd)) hold_points("pwrite", fd, NULL);
    if (armed() && regular(fd)) point("pwrite");
    return real_pwrite64(fd, buf, n, off);
}

KP_EXPORT ssize_t writev(int fd, const struct iovec *iov, int n) {
    REAL(writev);
    if (holding() && regular(fd)) hold_points("writev", fd, NULL);
    if (armed() && regular(fd)) point("writev");
    return real_writev(fd, iov, n);
}

KP_EXPORT ssize_t pwritev(int fd, const struct iovec *iov, int n, off_t off) {
    REAL(pwritev);
    if (holding() && regular(fd)) hold_points("pwritev", fd, NULL);
    if (armed() && regular(fd)) point("pwritev");
    return real_pwritev(fd, iov, n, off);
}

KP_EXPORT int rename(const char *from, const char *to) {
    REAL(rename);
    hold_points("rename", -1, to);
    point("rename");
    return real_rename(from, to);
}

KP_EXPORT int renameat(int dfrom, const char *from, int dto, const char *to) {
    REAL(renameat);
    hold_points("rename", -1, dto == AT_FDCWD ? to : NULL);
    point("rename");
    return real_renameat(dfrom, from, dto, to);
}

KP_EXPORT int renameat2(int dfrom, const char *from, int dto, const char *to, unsigned flags) {
    REAL(renameat2);
    hold_points("rename", -1, dto == AT_FDCWD ? to : NULL);
    point("rename");
    return real_renameat2(dfrom, from, dto, to, flags);
}

KP_EXPORT int fsync(int fd) {
    REAL(fsync);
    hold_points("fsync", fd, NULL);
    point("fsync");
    return real_fsync(fd);
}

KP_EXPORT int fdatasync(int fd) {
    REAL(fdatasync);
    hold_points("fdatasync", fd, NULL);
    point("fdatasync");
    return real_fdatasync(fd);
}

// Not a write point: only a hold, "flock_ex" or "flock_sh" by the lock asked for.
KP_EXPORT int flock(int fd, int op) {
    REAL(flock);
    if (op & LOCK_EX) hold_point("flock_ex", fd, NULL);
    if (op & LOCK_SH) hold_point("flock_sh", fd, NULL);
    return real_flock(fd, op);
}
