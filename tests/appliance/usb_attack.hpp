// A USB volume whose root is its user's (a stick formatted elsewhere: uid
// 1025 of group users, mode 0777) and the moment that user strikes: a
// program root starts (rm, the ACL tool) signals on its start and waits
// until the user's swap is done, so the swap lands between root's last
// check and the program's own lookups, every time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kestrun.hpp"
#include "other_user.hpp"
#include "sandbox.hpp"

namespace kest::appliance {

inline constexpr char kUsbVolume[] = "/volumeUSB1/usbshare";
// Root's own 0755 folder outside every share, standing for /etc.
inline constexpr char kRootDecoyDir[] = "/etc/rt-decoy";

// The FIFOs of the handshake and the marker of its one firing.
inline constexpr char kSwapGo[] = "/run/swap.go";
inline constexpr char kSwapDone[] = "/run/swap.done";
inline constexpr char kSwapFired[] = "/run/swap.fired";
// Every argument vector the ACL stand-in was given, a line each.
inline constexpr char kAclArgs[] = "/run/acl.args";

// The stick, mounted, its root the user's; the model names its USB disks'
// volumes by their share folder.
inline void lay_usb_volume(Sandbox &sb, std::size_t bytes = 16u << 20) {
    sb.tmpfs(kUsbVolume, bytes);
    sb.run({"/bin/chown", "1025:100", kUsbVolume});
    sb.run({"/bin/chmod", "0777", kUsbVolume});
    sb.mkdir(kRootDecoyDir, 0755);
}

// The shell lines that hold a program's first start until the user's swap
// is done (nothing when no swap is armed).
inline std::string handshake_lines() {
    return std::string("if [ -p ") + kSwapGo + " ] && [ ! -e " + kSwapFired + " ]; then : > " + kSwapFired +
           "; echo go > " + kSwapGo + "; read x < " + kSwapDone + "; fi\n";
}

// The real rm behind a wrapper that holds its first start.
inline void hold_rm(Sandbox &sb) {
    const std::string rm = sb.real_tool_aside("/usr/bin/rm");
    sb.write("/usr/bin/rm", "#!/bin/sh\n" + handshake_lines() + "exec " + rm + " \"$@\"\n", 0755);
}

// An ACL tool that records its arguments, holds its first start, and then
// writes to its last argument as the real tool writes an ACL onto its
// target (a mode any user may write, for the test to see).
inline void acl_tool_writing_its_target(Sandbox &sb) {
    sb.write("/usr/kest/bin/kestacltool",
             std::string("#!/bin/sh\necho \"$*\" >> ") + kAclArgs + "\n" + handshake_lines() +
                 "eval last=\\${$#}\nexec /bin/chmod 0777 \"$last\"\n",
             0755);
}

// Inside a sandbox call: the share user's process that waits for a held
// program to start, runs swap as that user, and lets the program go on.
// Never fired (the program never ran), it is killed at the end.
class UserSwapAtProgramStart {
public:
    explicit UserSwapAtProgramStart(std::function<int()> swap) {
        ::unlink(kSwapFired);
        ::unlink(kSwapGo);
        ::unlink(kSwapDone);
        if (::mkfifo(kSwapGo, 0666) != 0 || ::mkfifo(kSwapDone, 0666) != 0 || ::chmod(kSwapGo, 0666) != 0 ||
            ::chmod(kSwapDone, 0666) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!kest::test::become_share_user()) kest::exit_child(1);
            char buf[8];
            const int go = ::open(kSwapGo, O_RDONLY);
            if (go < 0 || ::read(go, buf, sizeof buf) <= 0) kest::exit_child(1);
            const int rc = swap();
            const int done = ::open(kSwapDone, O_WRONLY);
            if (done < 0 || ::write(done, "d\n", 2) != 2) kest::exit_child(1);
            kest::exit_child(rc == 0 ? 0 : 2);
        }
    }
    ~UserSwapAtProgramStart() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    UserSwapAtProgramStart(const UserSwapAtProgramStart &) = delete;
    UserSwapAtProgramStart &operator=(const UserSwapAtProgramStart &) = delete;
    bool armed() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace kest::appliance
