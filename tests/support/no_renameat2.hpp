// For the rest of the calling process, one system call answers an errno of
// the test's choosing: a seccomp filter answers it; every other call (and
// every other architecture's calls, whose numbers differ) goes through.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

namespace kest::test {

#if defined(__x86_64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no audit architecture known for this target"
#endif

// System call nr answers err; with arg1 >= 0, only when its second
// argument (its low 32 bits) is arg1.
inline bool syscall_answers(unsigned nr, int err, long arg1 = -1) {
    const unsigned char skip_arg = arg1 >= 0 ? 0 : 2;
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, skip_arg, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(arg1), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog {
        static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter
    };
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The kernel has no renameat2, as the appliance's older kernels have none.
// glibc's renameat2 turns the call's ENOSYS into EINVAL for any flags (with
// no flags it calls renameat instead): what the code under test sees is
// EINVAL, the system call itself says ENOSYS.
inline bool lose_renameat2() { return syscall_answers(__NR_renameat2, ENOSYS); }

// Every flock(fd, LOCK_UN) fails with EIO: a lock that cannot be dropped.
// The close that follows still lets the kernel's lock go.
inline bool lose_unlock() { return syscall_answers(__NR_flock, EIO, LOCK_UN); }

}  // namespace kest::test
