// A process killed before its k-th write point: a write to a regular file,
// a rename or a sync. Linked into a test binary (the test arms it with
// kest_killpoint_arm in the child that does the work) or preloaded into a
// program (KEST_KILLPOINT=k). Unarmed, every call passes straight through.
// The same points, and flock, can instead hold the process: it says so on
// one descriptor and waits on another until the test lets it go.
//
// Traced (kest_killpoint_trace), it also notes each of those calls and each
// name made or removed, with the paths acted on, for a test to read what a
// power cut at any moment would have lost.
//
// glibc's stdio writes through its internal write, so a buffered stream is
// seen at its fsync and rename, which is where a rewrite becomes durable.
#define _GNU_SOURCE
// The calls are defined here under their own names, never as wrappers.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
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
static int trace_fd = -1;
// Called before each traced call; its own calls go neither traced nor counted.
static void (*trace_hook)(const char *line);
static __thread int in_hook;
// Resolved when the trace starts: a child of vfork must not look them up.
static ssize_t (*trace_write)(int, const void *, size_t);
static int (*trace_execve)(const char *, char *const[], char *const[]);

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
    if (!armed() || in_hook) return;
    long k = __atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST);
    if (k >= __atomic_load_n(&armed_at, __ATOMIC_SEQ_CST)) note_and_die(op, k);
}

static int regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

static int tracing(void) { return __atomic_load_n(&trace_fd, __ATOMIC_SEQ_CST) >= 0; }

// The path a descriptor names, or name taken from the directory dfd names.
static void path_of(int dfd, const char *name, char *out, size_t n) {
    out[0] = '\0';
    if (name && (name[0] == '/' || dfd == AT_FDCWD)) {
        if (name[0] == '/' || !getcwd(out, n)) {
            snprintf(out, n, "%s", name);
            return;
        }
        size_t len = strlen(out);
        snprintf(out + len, n - len, "/%s", name);
        return;
    }
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dfd);
    ssize_t got = readlink(link, out, n - 1);
    if (got < 0) got = 0;
    out[got] = '\0';
    if (name && *name) {
        size_t len = (size_t)got;
        snprintf(out + len, n - len, "/%s", name);
    }
}

// One line "<op> <path>[ <path>]" of the trace, written whole.
static void note(const char *op, int dfd, const char *name, int dfd2, const char *name2) {
    if (!tracing() || in_hook) return;
    const int saved = errno;
    char a[PATH_MAX], b[PATH_MAX], line[2 * PATH_MAX + 32];
    path_of(dfd, name, a, sizeof a);
    int n;
    if (name2) {
        path_of(dfd2, name2, b, sizeof b);
        n = snprintf(line, sizeof line, "%s %s %s\n", op, a, b);
    } else {
        n = snprintf(line, sizeof line, "%s %s\n", op, a);
    }
    if (n <= 0) {
        errno = saved;
        return;
    }
    const size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    if (trace_hook) {
        in_hook = 1;
        line[len - 1] = '\0';
        trace_hook(line);
        line[len - 1] = '\n';
        in_hook = 0;
    }
    (void)!trace_write(trace_fd, line, len);
    errno = saved;
}
#define NOTE_FD(op, fd) note(op, fd, NULL, 0, NULL)

KP_EXPORT void kest_killpoint_trace_hook(void (*fn)(const char *line)) { trace_hook = fn; }

KP_EXPORT void kest_killpoint_trace(const char *path) {
    REAL(open);
    const int old = __atomic_exchange_n(&trace_fd, -1, __ATOMIC_SEQ_CST);
    if (old >= 0) close(old);
    if (path) __atomic_store_n(&trace_fd, real_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600), __ATOMIC_SEQ_CST);
}

__attribute__((constructor)) static void from_environment(void) {
    trace_write = (ssize_t (*)(int, const void *, size_t))real("write");
    trace_execve = (int (*)(const char *, char *const[], char *const[]))real("execve");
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

// Every kind of write to a regular file: held, traced and counted alike.
static void write_point(const char *name, int fd) {
    if (holding() && regular(fd)) hold_points(name, fd, NULL);
    if ((armed() || tracing()) && regular(fd)) {
        NOTE_FD("write", fd);
        point(name);
    }
}

KP_EXPORT ssize_t write(int fd, const void *buf, size_t n) {
    REAL(write);
    write_point("write", fd);
    return real_write(fd, buf, n);
}

KP_EXPORT ssize_t pwrite(int fd, const void *buf, size_t n, off_t off) {
    REAL(pwrite);
    write_point("pwrite", fd);
    return real_pwrite(fd, buf, n, off);
}

KP_EXPORT ssize_t pwrite64(int fd, const void *buf, size_t n, off_t off) {
    REAL(pwrite64);
    write_point("pwrite", fd);
    return real_pwrite64(fd, buf, n, off);
}

KP_EXPORT ssize_t writev(int fd, const struct iovec *iov, int n) {
    REAL(writev);
    write_point("writev", fd);
    return real_writev(fd, iov, n);
}

KP_EXPORT ssize_t pwritev(int fd, const struct iovec *iov, int n, off_t off) {
    REAL(pwritev);
    write_point("pwritev", fd);
    return real_pwritev(fd, iov, n, off);
}

KP_EXPORT int rename(const char *from, const char *to) {
    REAL(rename);
    hold_points("rename", -1, to);
    note("rename", AT_FDCWD, from, AT_FDCWD, to);
    point("rename");
    return real_rename(from, to);
}

KP_EXPORT int renameat(int dfrom, const char *from, int dto, const char *to) {
    REAL(renameat);
    hold_points("rename", -1, dto == AT_FDCWD ? to : NULL);
    note("rename", dfrom, from, dto, to);
    point("rename");
    return real_renameat(dfrom, from, dto, to);
}

KP_EXPORT int renameat2(int dfrom, const char *from, int dto, const char *to, unsigned flags) {
    REAL(renameat2);
    hold_points("rename", -1, dto == AT_FDCWD ? to : NULL);
    note((flags & RENAME_EXCHANGE) ? "exchange" : "rename", dfrom, from, dto, to);
    point("rename");
    return real_renameat2(dfrom, from, dto, to, flags);
}

KP_EXPORT int fsync(int fd) {
    REAL(fsync);
    hold_points("fsync", fd, NULL);
    NOTE_FD("fsync", fd);
    point("fsync");
    return real_fsync(fd);
}

KP_EXPORT int fdatasync(int fd) {
    REAL(fdatasync);
    hold_points("fdatasync", fd, NULL);
    NOTE_FD("fsync", fd);
    point("fdatasync");
    return real_fdatasync(fd);
}

KP_EXPORT int syncfs(int fd) {
    REAL(syncfs);
    NOTE_FD("syncfs", fd);
    point("syncfs");
    return real_syncfs(fd);
}

KP_EXPORT void sync(void) {
    REAL(sync);
    note("sync", AT_FDCWD, "/", 0, NULL);
    point("sync");
    real_sync();
}

// Names made and removed: traced only, no write points.

KP_EXPORT int mkdir(const char *path, mode_t mode) {
    REAL(mkdir);
    note("mkdir", AT_FDCWD, path, 0, NULL);
    return real_mkdir(path, mode);
}

KP_EXPORT int mkdirat(int dfd, const char *path, mode_t mode) {
    REAL(mkdirat);
    note("mkdir", dfd, path, 0, NULL);
    return real_mkdirat(dfd, path, mode);
}

KP_EXPORT int unlink(const char *path) {
    REAL(unlink);
    note("unlink", AT_FDCWD, path, 0, NULL);
    return real_unlink(path);
}

KP_EXPORT int unlinkat(int dfd, const char *path, int flags) {
    REAL(unlinkat);
    note("unlink", dfd, path, 0, NULL);
    return real_unlinkat(dfd, path, flags);
}

KP_EXPORT int rmdir(const char *path) {
    REAL(rmdir);
    note("unlink", AT_FDCWD, path, 0, NULL);
    return real_rmdir(path);
}

KP_EXPORT int link(const char *from, const char *to) {
    REAL(link);
    note("link", AT_FDCWD, from, AT_FDCWD, to);
    return real_link(from, to);
}

KP_EXPORT int linkat(int dfrom, const char *from, int dto, const char *to, int flags) {
    REAL(linkat);
    note("link", dfrom, from, dto, to);
    return real_linkat(dfrom, from, dto, to, flags);
}

KP_EXPORT int symlink(const char *target, const char *path) {
    REAL(symlink);
    note("create", AT_FDCWD, path, 0, NULL);
    return real_symlink(target, path);
}

KP_EXPORT int symlinkat(const char *target, int dfd, const char *path) {
    REAL(symlinkat);
    note("create", dfd, path, 0, NULL);
    return real_symlinkat(target, dfd, path);
}

KP_EXPORT int mknod(const char *path, mode_t mode, dev_t dev) {
    REAL(mknod);
    note("create", AT_FDCWD, path, 0, NULL);
    return real_mknod(path, mode, dev);
}

KP_EXPORT int mknodat(int dfd, const char *path, mode_t mode, dev_t dev) {
    REAL(mknodat);
    note("create", dfd, path, 0, NULL);
    return real_mknodat(dfd, path, mode, dev);
}

KP_EXPORT int mkfifo(const char *path, mode_t mode) {
    REAL(mkfifo);
    note("create", AT_FDCWD, path, 0, NULL);
    return real_mkfifo(path, mode);
}

KP_EXPORT int mkfifoat(int dfd, const char *path, mode_t mode) {
    REAL(mkfifoat);
    note("create", dfd, path, 0, NULL);
    return real_mkfifoat(dfd, path, mode);
}

// A file opened to be made may be a new name.
static mode_t open_mode(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

KP_EXPORT int open(const char *path, int flags, ...) {
    REAL(open);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    if (flags & O_CREAT) note("create", AT_FDCWD, path, 0, NULL);
    return real_open(path, flags, mode);
}

KP_EXPORT int open64(const char *path, int flags, ...) {
    REAL(open64);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    if (flags & O_CREAT) note("create", AT_FDCWD, path, 0, NULL);
    return real_open64(path, flags, mode);
}

KP_EXPORT int openat(int dfd, const char *path, int flags, ...) {
    REAL(openat);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    if (flags & O_CREAT) note("create", dfd, path, 0, NULL);
    return real_openat(dfd, path, flags, mode);
}

KP_EXPORT int openat64(int dfd, const char *path, int flags, ...) {
    REAL(openat64);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    if (flags & O_CREAT) note("create", dfd, path, 0, NULL);
    return real_openat64(dfd, path, flags, mode);
}

// A program run: its words, so that a tool removing a tree is seen too.
KP_EXPORT int execve(const char *path, char *const argv[], char *const envp[]) {
    if (tracing()) {
        const int saved = errno;
        char line[4096];
        size_t n = (size_t)snprintf(line, sizeof line, "exec");
        for (int i = 0; argv[i] && n < sizeof line - 2; ++i)
            n += (size_t)snprintf(line + n, sizeof line - n, " %s", argv[i]);
        if (n > sizeof line - 2) n = sizeof line - 2;
        line[n++] = '\n';
        (void)!trace_write(trace_fd, line, n);
        errno = saved;
    }
    return trace_execve(path, argv, envp);
}

// Not a write point: only a hold, "flock_ex" or "flock_sh" by the lock asked for.
KP_EXPORT int flock(int fd, int op) {
    REAL(flock);
    if (op & LOCK_EX) hold_point("flock_ex", fd, NULL);
    if (op & LOCK_SH) hold_point("flock_sh", fd, NULL);
    return real_flock(fd, op);
}
