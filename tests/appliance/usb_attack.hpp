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

// The handshake's folder (anyone may write it): the FIFOs and the marker of
// the one swap done.
inline constexpr char kSwapDir[] = "/run/swap";
inline constexpr char kSwapGo[] = "/run/swap/go";
inline constexpr char kSwapDone[] = "/run/swap/done";
inline constexpr char kSwapFired[] = "/run/swap/fired";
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

// The shell lines that hold a program's start, naming it, until the user
// has looked (and maybe swapped); nothing once the swap is done or when none
// is armed.
inline std::string handshake_lines(const std::string &prog) {
    return std::string("if [ -p ") + kSwapGo + " ] && [ ! -e " + kSwapFired + " ]; then echo " + prog + " > " +
           kSwapGo + "; read x < " + kSwapDone + "; fi\n";
}

// The real program at host_path behind a wrapper that holds its first
// start, announced as prog.
inline void hold_program(Sandbox &sb, const std::string &host_path, const std::string &prog) {
    const std::string real = sb.real_tool_aside(host_path);
    sb.write(host_path, "#!/bin/sh\n" + handshake_lines(prog) + "exec " + real + " \"$@\"\n", 0755);
}
inline void hold_rm(Sandbox &sb) { hold_program(sb, "/usr/bin/rm", "rm"); }

// An ACL tool that records its arguments, holds its first start, and then
// writes to its last argument as the real tool writes an ACL onto its
// target (a mode any user may write, for the test to see).
inline void acl_tool_writing_its_target(Sandbox &sb) {
    sb.write("/usr/kest/bin/kestacltool",
             std::string("#!/bin/sh\necho \"$*\" >> ") + kAclArgs + "\n" + handshake_lines("acl") +
                 "eval last=\\${$#}\nexec /bin/chmod 0777 \"$last\"\n",
             0755);
}

// The same hold for a step root takes in-process (the removal a deletion
// leaves in the background, a copy's next file): it announces prog and
// waits until the user has looked, at its first start only.
inline void hold_step(const std::string &prog) {
    struct stat st;
    if (::lstat(kSwapGo, &st) != 0 || !S_ISFIFO(st.st_mode) || ::access(kSwapFired, F_OK) == 0) return;
    const int go = ::open(kSwapGo, O_WRONLY | O_CLOEXEC);
    const std::string line = prog + "\n";
    if (go < 0) return;
    const bool told = ::write(go, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(go);
    const int done = told ? ::open(kSwapDone, O_RDONLY | O_CLOEXEC) : -1;
    char c;
    if (done >= 0) (void)!::read(done, &c, 1);
    if (done >= 0) ::close(done);
}

// Inside a sandbox call: the share user's process that waits for a held
// program to start, and at the first start of prog at which ready() holds
// runs swap as that user (once), letting the program go on either way.
// Never fired, it is killed at the end.
class UserSwapAtProgramStart {
public:
    UserSwapAtProgramStart(
        std::string prog, std::function<int()> swap, std::function<bool()> ready = [] { return true; }) {
        ::mkdir(kSwapDir, 0777);
        ::chmod(kSwapDir, 0777);
        ::unlink(kSwapFired);
        ::unlink(kSwapGo);
        ::unlink(kSwapDone);
        if (::mkfifo(kSwapGo, 0666) != 0 || ::mkfifo(kSwapDone, 0666) != 0 || ::chmod(kSwapGo, 0666) != 0 ||
            ::chmod(kSwapDone, 0666) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!kest::test::become_share_user()) kest::exit_child(1);
            // Bounded: a run starts its programs a few times at most.
            for (int round = 0; round < 256; ++round) {
                char buf[32] = {};
                const int go = ::open(kSwapGo, O_RDONLY);
                const ssize_t n = go < 0 ? -1 : ::read(go, buf, sizeof buf - 1);
                if (go >= 0) ::close(go);
                if (n <= 0) kest::exit_child(1);
                std::string started(buf, static_cast<std::size_t>(n));
                while (!started.empty() && started.back() == '\n') started.pop_back();
                bool fired = false;
                if (started == prog && ready()) {
                    (void)swap();
                    const int f = ::open(kSwapFired, O_WRONLY | O_CREAT | O_EXCL, 0644);
                    if (f >= 0) ::close(f);
                    fired = true;
                }
                const int done = ::open(kSwapDone, O_WRONLY);
                if (done < 0 || ::write(done, "d\n", 2) != 2) kest::exit_child(1);
                ::close(done);
                if (fired) kest::exit_child(0);
            }
            kest::exit_child(1);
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
