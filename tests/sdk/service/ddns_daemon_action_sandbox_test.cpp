// The DDNS daemon's helper: its rc script run by argument vector, and the
// hang-ups sent through the pid files of the heartbeat daemon and ddnsd.
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestrun.hpp"
#include "kestservice.h"
#include "kestsleep.hpp"
#include "named_process.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::StandIn;

namespace {

constexpr char kScript[] = "/usr/kest/etc/rc.d/S09DDNS.sh";
// What runs besides the caller: root's ddnsd, nothing, or only another
// user's processes that look like it.
enum class Running { kDaemon, kNothing, kPosers };

// Inside a call: the processes of `what`, for as long as the holder lives.
struct Daemons {
    explicit Daemons(Running what) {
        using kest::test::NamedProcess;
        using kest::test::Posing;
        if (what == Running::kDaemon) procs.push_back(std::make_unique<NamedProcess>("ddnsd", Posing::kLink, false));
        if (what == Running::kPosers) {
            procs.push_back(std::make_unique<NamedProcess>("ddnsd", Posing::kLink, true));
            procs.push_back(std::make_unique<NamedProcess>(KEST_DDNS_DAEMON, Posing::kArgv0, true));
        }
    }
    bool running() const {
        for (const auto &p : procs)
            if (!p->running()) return false;
        return true;
    }
    std::vector<std::unique_ptr<kest::test::NamedProcess>> procs;
};

constexpr char kHeartbeatFailed[] = "failed to [/bin/kill -HUP `cat /var/run/heartbeatd.pid`], ret=-1";
constexpr char kActionFailed[] = ") : Failed to do action 4 on DDNS daemon, return value=-1";

StandIn exits(int code) {
    StandIn s;
    s.exit_code = code;
    return s;
}

// A child that dies of the first signal it gets: how it ended tells whether
// the hang-up reached it.
kest::Child sleeper() { return kest::spawn(kest::Argv{{"/bin/sleep", "30"}}); }

bool hung_up(kest::Child &c) {
    const kest::Result r = c.wait();
    return r.signaled() && r.signal() == SIGHUP;
}

}  // namespace

class DdnsDaemonAction : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/var/run");
        sb().standin(kScript);
    }
};

// Another user's process named ddnsd, or with the daemon's path for its
// name, is no daemon: nothing to stop or signal.
TEST_F(DdnsDaemonAction, ActionsWithNothingToDoRunNothing) {
    struct Case {
        int action;
        Running running;
        int result;
    } cases[] = {
        {4, Running::kNothing, 0},  // no daemon to signal
        {1, Running::kNothing, 0},  // none to stop
        {4, Running::kPosers, 0},
        {1, Running::kPosers, 0},
        {7, Running::kDaemon, 1},  // not an action at all
        {0, Running::kDaemon, 1},
        {-1, Running::kDaemon, 1},
    };
    for (const Case &c : cases) {
        const auto r = sb().call([&] {
            const Daemons daemons(c.running);
            REQUIRE(daemons.running());
            return KESTServiceDDNSDaemonAction(c.action);
        });
        ASSERT_TRUE(r.exited) << c.action;
        EXPECT_EQ(r.value, c.result) << c.action << " " << r.err;
        EXPECT_TRUE(sb().calls(kScript).empty()) << c.action;
    }
    EXPECT_TRUE(kest::appliance::log_matching(sb(), "DDNS").empty());
}

TEST_F(DdnsDaemonAction, RestartAndStopRunTheRcScript) {
    struct Case {
        int action;
        int script_exit;
        const char *verb;
        int result;
    } cases[] = {
        {2, 0, "restart", 1},
        {3, 0, "restart", 1},
        {1, 0, "stop", 1},
        {3, 4, "restart", -1},
        {1, 1, "stop", -1},
    };
    std::size_t seen = 0;
    std::size_t script_calls = 0;
    for (const Case &c : cases) {
        sb().standin(kScript, exits(c.script_exit));
        kest::appliance::log_texts_since(sb(), seen);
        const auto r = sb().call([&] {
            const Daemons daemons(Running::kDaemon);
            REQUIRE(daemons.running());
            KLIBCErrorSet(0x7F00);
            const int rc = KESTServiceDDNSDaemonAction(c.action);
            // A failed script is this call's failure, with a code of its own.
            REQUIRE(rc != -1 || KLIBCErrorGet() == KLIB_ERR_CHILD_FAILED);
            return rc;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, c.result) << c.action << " " << c.script_exit;
        const auto calls = sb().calls(kScript);
        ASSERT_EQ(calls.size(), ++script_calls);
        EXPECT_EQ(calls.back().argv, (std::vector<std::string>{kScript, c.verb}));
        std::vector<std::string> want;
        if (c.result < 0)
            want.push_back("service_ddns_daemon_action(N) : Failed to do action " + std::to_string(c.action) +
                           " on DDNS daemon, return value=" + std::to_string(c.script_exit));
        auto got = kest::appliance::log_texts_since(sb(), seen);
        for (std::string &line : got) {
            const auto open = line.find('('), close = line.find(')');
            if (open != std::string::npos && close != std::string::npos) line.replace(open + 1, close - open - 1, "N");
        }
        EXPECT_EQ(got, want) << c.action << " " << c.script_exit;
    }
}

TEST_F(DdnsDaemonAction, SignalHangsUpTheProcessesOfBothPidFiles) {
    const auto r = sb().call([] {
        const Daemons daemons(Running::kDaemon);
        REQUIRE(daemons.running());
        kest::Child heartbeat = sleeper(), ddnsd = sleeper();
        FILE *f = std::fopen("/var/run/heartbeatd.pid", "w");
        REQUIRE(f && std::fprintf(f, "%d\n", heartbeat.pid()) > 0 && std::fclose(f) == 0);
        f = std::fopen("/var/run/ddnsd.pid", "w");
        REQUIRE(f && std::fprintf(f, "%d\n", ddnsd.pid()) > 0 && std::fclose(f) == 0);
        REQUIRE(KESTServiceDDNSDaemonAction(4) == 1);
        REQUIRE(hung_up(heartbeat));
        REQUIRE(hung_up(ddnsd));
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().calls(kScript).empty());
    EXPECT_TRUE(kest::appliance::log_matching(sb(), "fail").empty());
}

TEST_F(DdnsDaemonAction, PidFilesWithoutAPidSignalNobodyAndTheLastDecides) {
    // "self": the pid of a child of the caller, which the hang-up ends.
    struct Case {
        const char *heartbeat;  // nullptr: no such file
        const char *ddnsd;
        int result;
        bool heartbeat_logged;
    } cases[] = {
        {"-1\n", "-1\n", -1, true},
        {"0\n", "garbage\n", -1, true},
        {nullptr, "self", 1, true},  // the heartbeat's failure only logs
        {"self", nullptr, -1, false},
    };
    for (const Case &c : cases) {
        const std::pair<const char *, const char *> files[] = {{"/var/run/heartbeatd.pid", c.heartbeat},
                                                               {"/var/run/ddnsd.pid", c.ddnsd}};
        for (const auto &[path, text] : files) {
            if (!text)
                sb().remove(path);
            else
                sb().write(path, text);
        }
        const std::size_t hb_before = kest::appliance::log_matching(sb(), kHeartbeatFailed).size();
        const std::size_t action_before = kest::appliance::log_matching(sb(), kActionFailed).size();
        const auto r = sb().call([&] {
            const Daemons daemons(Running::kDaemon);
            REQUIRE(daemons.running());
            // A bystander that a hang-up of every process (pid -1) or of the
            // caller's group (pid 0) would reach.
            kest::Child bystander = sleeper();
            kest::Child self = sleeper();
            for (const auto &[path, text] : files) {
                if (!text || std::string(text) != "self") continue;
                FILE *f = std::fopen(path, "w");
                REQUIRE(f && std::fprintf(f, "%d\n", self.pid()) > 0 && std::fclose(f) == 0);
            }
            const int rc = KESTServiceDDNSDaemonAction(4);
            kest::sleep_ms(50);
            REQUIRE(!bystander.try_wait());
            bystander.kill(SIGTERM);
            self.kill(SIGTERM);
            return rc;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, c.result);
        EXPECT_EQ(kest::appliance::log_matching(sb(), kHeartbeatFailed).size(), hb_before + (c.heartbeat_logged ? 1 : 0));
        EXPECT_EQ(kest::appliance::log_matching(sb(), kActionFailed).size(), action_before + (c.result < 0 ? 1 : 0));
    }
}

TEST_F(DdnsDaemonAction, StopAndSignalFailWithoutAProcessListing) {
    // No process can be listed: neither "not running" nor a stop or
    // hang-up.
    for (const int action : {1, 4}) {
        std::size_t seen = sb().log_texts().size();
        const auto r = sb().call([action] {
            kest::Child ddnsd = sleeper();
            REQUIRE(kest::test::lose_process_listing());
            FILE *f = std::fopen("/var/run/ddnsd.pid", "w");
            REQUIRE(f && std::fprintf(f, "%d\n", ddnsd.pid()) > 0 && std::fclose(f) == 0);
            KLIBCErrorSet(0);
            const int rc = KESTServiceDDNSDaemonAction(action);
            REQUIRE(KLIBCErrorGet() == 0x0A00);
            // Ended by this SIGTERM, not by a hang-up sent before it.
            ddnsd.kill(SIGTERM);
            const kest::Result end = ddnsd.wait();
            REQUIRE(end.signaled() && end.signal() == SIGTERM);
            return rc;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, -1) << action;
        auto got = kest::appliance::log_texts_since(sb(), seen);
        ASSERT_EQ(got.size(), 2u) << action;
        EXPECT_EQ(got[0].rfind("service_ddns_daemon_action:N no process listing: ", 0), 0u) << got[0];
        EXPECT_NE(got[1].find(") : Failed to do action " + std::to_string(action) + " on DDNS daemon, return value=-1"),
                  std::string::npos)
            << got[1];
    }
    EXPECT_TRUE(sb().calls(kScript).empty());
}
