// Debian's cron as the reader of the system crontab: run in the sandbox for
// a second, its syslog lines say whether it took the table.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sandbox.hpp"
#include "sandbox_fixture.hpp"

namespace kest::appliance {

inline constexpr char kCron[] = "/usr/sbin/cron";

// What cron reads besides the tables: its spool and cron.d.
inline void cron_lay_out(Sandbox &sb) {
    sb.mkdir("/var/spool/cron/crontabs", 01730);
    sb.mkdir("/etc/cron.d");
}

// What cron opens a PAM session with for every job it runs: the host's
// /etc/pam.d as the package installed it, limits, shadow and locale.
inline void cron_sessions(Sandbox &sb) {
    sb.mkdir("/etc/pam.d");
    for (const auto &e : std::filesystem::directory_iterator("/etc/pam.d")) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        sb.write("/etc/pam.d/" + e.path().filename().string(),
                 std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), 0644);
    }
    sb.mkdir("/etc/security");
    sb.write("/etc/security/limits.conf", "", 0644);
    sb.write("/etc/shadow", "root:*:19000:0:99999:7:::\n", 0640);
    sb.mkdir("/etc/default");
    sb.write("/etc/default/locale", "", 0644);
}

// cron's lines while it loads the tables: it runs for a second.
inline std::vector<std::string> cron_reads(Sandbox &sb, bool &ran_on) {
    const std::size_t before = sb.log_texts().size();
    RunOptions o;
    o.timeout_seconds = 1;
    RunResult r = sb.run({kCron, "-f", "-L", "15"}, o);
    ran_on = r.timed_out;
    const auto texts = sb.log_texts();
    return {texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()};
}

// A line of cron's refusing or distrusting a table.
inline bool cron_complains(const std::vector<std::string> &lines) {
    for (const std::string &l : lines)
        if (l.find("Error") != std::string::npos || l.find("ERROR") != std::string::npos ||
            l.find("INSECURE") != std::string::npos || l.find("WRONG") != std::string::npos)
            return true;
    return false;
}

// cron got as far as running the tables it read.
inline bool cron_loaded(const std::vector<std::string> &lines) {
    for (const std::string &l : lines)
        if (l.find("(CRON) INFO (Running @reboot jobs)") != std::string::npos) return true;
    return false;
}

// A sandbox where cron can run: the tests that hand it the tables they wrote.
class CronPeerTest : public SandboxTest {
protected:
    void prepare_sandbox() override {
        ASSERT_EQ(::access(kCron, X_OK), 0) << kCron << " (package cron) is missing";
        sb().mkdir("/var/run");
        cron_lay_out(sb());
    }

    std::vector<std::string> cron_reads() {
        bool ran_on = false;
        auto lines = kest::appliance::cron_reads(sb(), ran_on);
        EXPECT_TRUE(ran_on) << "cron ended";
        return lines;
    }
    static bool complains(const std::vector<std::string> &l) { return cron_complains(l); }
    static bool loaded(const std::vector<std::string> &l) { return cron_loaded(l); }
};

}  // namespace kest::appliance
