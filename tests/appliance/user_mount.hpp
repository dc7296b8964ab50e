// A share user's own FUSE mount (bindfs through fusermount), as a user can
// make one where unprivileged FUSE mounts are allowed: what the sandbox
// needs for it, and the mount itself, in the foreground so that a test can
// stop its program (SIGSTOP) and see that root never waits on it.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "other_user.hpp"
#include "sandbox.hpp"

namespace kest::appliance {

// /dev/fuse, the mount table and the share user's name.
inline void let_the_user_mount(Sandbox &sb) {
    sb.mknod("/dev/fuse", S_IFCHR | 0666, makedev(10, 229));
    // As Debian has it: the mount tool reads the table through it. Users
    // may let others (root) into their mounts: without it the kernel
    // keeps root out of them by itself.
    sb.symlink("/proc/self/mounts", "/etc/mtab");
    sb.write("/etc/fuse.conf", "user_allow_other\n");
    sb.write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nu:x:" + std::to_string(kest::test::kShareUser) + ":" +
                                std::to_string(kest::test::kUsersGroup) + "::/volume1/homes/u:/bin/sh\n");
}

// In a call: from mounted at at by bindfs run as the share user in the
// foreground; its pid once the mount is there (the caller kills and reaps
// it), or -1.
inline pid_t mount_as_share_user(const char *from, const char *at) {
    struct stat before;
    if (::chmod("/dev/fuse", 0666) != 0 || ::stat(at, &before) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char *argv[] = {"/usr/bin/bindfs", "-f", "-o", "allow_other", from, at, nullptr};
        if (kest::test::become_share_user()) ::execv(argv[0], const_cast<char *const *>(argv));
        ::_exit(127);
    }
    if (pid < 0) return -1;
    // Mounted once the folder's device changes.
    struct stat now = before;
    for (int i = 0; i < 200 && now.st_dev == before.st_dev; ++i) {
        ::usleep(25000);
        if (::stat(at, &now) != 0) break;
    }
    if (now.st_dev != before.st_dev) return pid;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace kest::appliance
