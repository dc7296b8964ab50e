// Helpers shared by the child-process operations. They set no error state:
// their callers do.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "internal.h"
#include "kestrun.hpp"

namespace kest::core {

// Puts /dev/null on descriptors 0, 1 and 2 of a freshly forked child.
inline void proc_std_to_dev_null() {
    int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) return;
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (fd > 2) ::close(fd);
}

// What a child of KLIBCProcExec and KLIBCProcTimedExecWithEnv starts
// with: no inherited terminal or lock files, a session of its own, and no
// hold on the caller's working directory.
inline kest::Options exec_options() {
    kest::Options o;
    o.input = kest::Input::DevNull;
    o.output = kest::Output::DevNull;
    o.errors = kest::Errors::DevNull;
    o.child_setup = [] { KLIBCFileLockCloseAll(); };
    o.new_session = true;
    o.directory = "/";
    o.system_signals = false;
    return o;
}

// waitpid(pid, &status, 0), repeated while interrupted. Returns waitpid's
// result; errno tells why it failed.
inline pid_t proc_wait(pid_t pid, int *status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

// What "/bin/ps <option>" listed. made is false when there is no listing to
// read: ps could not run, was killed, exited non-zero (Debian's procps
// refuses the appliance's -I with status 1 and a usage text) or printed no
// header line ("  PID ..."); why then says which, for the caller's log line.
struct PsListing {
    bool made = false;
    std::string text;
    std::string why;
};

// Runs the listing with standard input and error on /dev/null: a tool's
// complaint is no line of it, and never reaches the caller's terminal.
inline PsListing ps_listing(const char *option, bool system_signals) {
    kest::Options options;
    options.input = kest::Input::DevNull;
    options.output = kest::Output::Capture;
    options.errors = kest::Errors::DevNull;
    options.system_signals = system_signals;
    kest::Result r = kest::run(kest::Argv{{"/bin/ps", option}}, options);
    PsListing l;
    if (r.not_started() || r.lost()) {
        l.why = std::string(r.not_started() ? "could not be run: " : "was lost: ") + std::strerror(r.error());
        return l;
    }
    if (r.signaled()) {
        l.why = "was killed by signal " + std::to_string(r.signal());
        return l;
    }
    if (r.exit_code() != 0) {
        l.why = "exited with " + std::to_string(r.exit_code());
        return l;
    }
    // The header's first word: the first line's, as both the appliance's
    // and Debian's ps print it.
    std::string_view head = r.output();
    head = head.substr(0, head.find('\n'));
    head.remove_prefix(std::min(head.find_first_not_of(" \t"), head.size()));
    if (head.substr(0, head.find_first_of(" \t")) != "PID") {
        l.why = "printed no header";
        return l;
    }
    l.made = true;
    l.text = std::move(r.output());
    return l;
}

}  // namespace kest::core
