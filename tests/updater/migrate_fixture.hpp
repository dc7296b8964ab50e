// Fixture for the migrations: runs one in the sandbox and reads back its
// syslog lines with the line number written as N ("updater_lib:N ...").
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "sandbox_fixture.hpp"

namespace kest::updt::testing {

class MigrateTest : public kest::appliance::SandboxTest {
protected:
    // Runs fn in the sandbox and returns its result (-99 when it did not
    // end normally).
    int run(const std::function<int()> &fn) {
        auto r = sb().call(fn);
        EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        return r.exited ? r.value : -99;
    }

    // The syslog lines received since the last call.
    std::vector<std::string> logs() {
        static const std::regex line_no(R"(^([A-Za-z_]+):\d+ )");
        auto texts = sb().log_texts();
        std::vector<std::string> out;
        for (std::size_t i = seen_; i < texts.size(); ++i)
            out.push_back(std::regex_replace(texts[i], line_no, "$1:N ", std::regex_constants::format_first_only));
        seen_ = texts.size();
        return out;
    }

private:
    std::size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

}  // namespace kest::updt::testing
