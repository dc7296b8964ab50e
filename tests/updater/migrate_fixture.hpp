// Fixture for the migrations: runs one in the sandbox and reads back its
// syslog lines with the line number written as N ("updater_lib:N ...").
#pragma once

#include <gtest/gtest.h>

#include <functional>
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
    std::vector<std::string> logs() { return kest::appliance::log_texts_since(sb(), seen_); }

private:
    std::size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

}  // namespace kest::updt::testing
