// An appliance whose rc.d scripts are recording stand-ins, for the service
// tests. Every script notes "<script> <args>" in /tmp/rc.order and exits
// with the number in /tmp/rc.exit/<script> (0 when there is none).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrun.hpp"
#include "sandbox_fixture.hpp"

inline const std::vector<std::string> kRcScripts = {
    "S81atalk.sh",        "S80samba.sh",       "S99ftpd.sh",         "S99sftpd.sh",      "S86kestdms.sh",
    "S66kestindexd.sh",   "S20pgsql.sh",       "S21mysql.sh",        "S23kestlogd.sh",   "S82surveillance.sh",
    "S97apache-sys.sh",   "S97apache-user.sh", "S97apache-webdav.sh", "S55cupsd.sh",     "S56gcpd.sh",
    "S04crond.sh",        "S77kestmkthumbd.sh", "S88kestmkflvd.sh",  "S83nfsd.sh",       "S99avahi.sh",
    "S13kestrelayd.sh",   "S78iscsitrg.sh",    "S11nslcd.sh",        "S10slapd.sh",      "S84rsyncd.sh",
    "S85kestnetbkpd.sh",  "S95sshd.sh",
};

inline constexpr char kRcDir[] = "/usr/kest/etc/rc.d/";

class ServiceSandbox : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/tmp/webfm");
        sb().mkdir("/tmp/rc.exit");
        sb().mkdir("/tmp/bin");
        sb().mkdir("/var/run");
        sb().write("/etc/kestinfo.conf", "runsamba=yes\n");
        sb().write("/etc.defaults/kestinfo.conf", "maxservices=128\n");
        for (const std::string &s : kRcScripts) rc_standin(s);
    }

    void rc_standin(const std::string &script) {
        kest::appliance::StandIn s;
        s.script = "echo \"${0##*/} $*\" >> /tmp/rc.order; "
                   "[ -f /tmp/rc.exit/${0##*/} ] && exit $(cat /tmp/rc.exit/${0##*/}); exit 0";
        sb().standin(kRcDir + script, s);
    }

    // The scripts run since the last call, in order.
    std::vector<std::string> rc_order() {
        std::vector<std::string> out;
        if (!sb().exists("/tmp/rc.order")) return out;
        std::istringstream in(sb().read("/tmp/rc.order"));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        sb().remove("/tmp/rc.order");
        return out;
    }
};

// A test's daemon, killed and reaped when it goes out of scope.
class Daemon : public kest::Child {
public:
    explicit Daemon(kest::Child &&child) : kest::Child(std::move(child)) {}
    Daemon(Daemon &&) = default;
    Daemon &operator=(Daemon &&) = default;
    ~Daemon() { kill(SIGKILL); }
};

// Inside Sandbox::call: a process whose name (comm) is `name` and whose
// command line starts with `argv0`, sleeping until it is signalled.
inline Daemon named_process(const std::string &name, const std::string &argv0 = "") {
    const std::string path = "/tmp/bin/" + name;
    ::symlink("/bin/sleep", path.c_str());
    return Daemon(kest::spawn(kest::Argv(path, {argv0.empty() ? name : argv0, "600"})));
}

// The signal the code under test ended the child with before it returned,
// 0 when it sent none. A fatal signal decides a process's end as it is
// sent, so a probe sent now ends the child only when nothing did before:
// neither answer waits on the clock, however slow the machine. (The
// probe is a signal that nothing here sends.)
inline int ended_by(kest::Child &child) {
    constexpr int kProbe = SIGVTALRM;
    child.kill(kProbe);
    const kest::Result r = child.wait();
    if (!r.signaled()) return -1;
    return r.signal() == kProbe ? 0 : r.signal();
}
