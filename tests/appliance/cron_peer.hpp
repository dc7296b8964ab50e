// Debian's cron as the reader of the system crontab: run in the sandbox for
// a second, its syslog lines say whether it took the table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sandbox.hpp"

namespace kest::appliance {

inline constexpr char kCron[] = "/usr/sbin/cron";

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

}  // namespace kest::appliance
