// A process that looks like a daemon, inside a sandbox call: /bin/sleep
// started with the daemon's text as argv[0] (what a ps line shows) or
// through a link named after it (what the kernel calls the process), as
// root or as the other local user (uid 65534). Killed and reaped when it
// goes out of scope.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "other_user.hpp"

namespace kest::test {

enum class Posing {
    kArgv0,  // argv[0] is the text ("[nfsd]", "/sbin/dhcpcd"); the process is still "sleep"
    kLink,   // executed through a link named after it: the kernel's name is the link's
};

class NamedProcess {
public:
    // name: the text for kArgv0, the command name (the link's name) for kLink.
    NamedProcess(const std::string &name, Posing how, bool as_other_user) {
        std::string program = "/bin/sleep";
        if (how == Posing::kLink) {
            const std::string dir = "/tmp/.kest-named." + std::to_string(::getpid()) + "." + std::to_string(++seq());
            if (::mkdir(dir.c_str(), 0755) != 0) return;
            program = dir + "/" + name;
            if (::symlink("/bin/sleep", program.c_str()) != 0) return;
        }
        // Its end closes on exec: read sees the end once the program runs.
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(started[0]);
            if (as_other_user && !become_other_user()) kest::exit_child(1);
            const std::string arg0 = how == Posing::kArgv0 ? name : program;
            char *const argv[] = {const_cast<char *>(arg0.c_str()), const_cast<char *>("3600"), nullptr};
            ::execv(program.c_str(), argv);
            (void)!::write(started[1], "x", 1);
            kest::exit_child(1);
        }
        ::close(started[1]);
        char c;
        running_ = pid_ > 0 && ::read(started[0], &c, 1) == 0;
        ::close(started[0]);
    }
    ~NamedProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    NamedProcess(const NamedProcess &) = delete;
    NamedProcess &operator=(const NamedProcess &) = delete;

    // Whether the program runs (its exec succeeded).
    bool running() const { return running_; }
    // Leaves it running after this goes (for work that outlives a call; the
    // sandbox ends it).
    void leave_running() { pid_ = -1; }

private:
    static int &seq() {
        static int n = 0;
        return n;
    }
    pid_t pid_ = -1;
    bool running_ = false;
};

// A /bin/ps script that lists the live processes as the appliance's ps does:
// pid, owner, and the arguments (a kernel thread's name in brackets). What
// the listing calls saw before they asked the kernel for the name and owner.
inline constexpr char kLivePsScript[] =
    "echo '  PID USER       VSZ STAT COMMAND'; "
    "for d in /proc/[0-9]*; do c=$(tr '\\0' ' ' < $d/cmdline 2>/dev/null); "
    "[ -n \"$c\" ] || c=\"[$(cat $d/comm 2>/dev/null)]\"; "
    "printf '%5s %-8s 0 S %s\\n' \"${d#/proc/}\" \"$(stat -c %U $d 2>/dev/null)\" \"$c\"; done; exit 0";

// For the rest of the calling process: root's override of file
// permissions is gone, so a folder of mode 0 cannot be listed. False when
// that cannot be had.
inline bool lose_permission_override() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &head, caps) != 0) return false;
    for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) caps[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &head, caps) == 0;
}

// For the rest of the calling process: no process can be listed. /proc is
// an empty tmpfs of mode 0 in a mount namespace of its own, and root's
// override of file permissions is gone. False when that cannot be had.
inline bool lose_process_listing() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/proc", "tmpfs", 0, "mode=0") != 0) return false;
    return lose_permission_override();
}

}  // namespace kest::test
