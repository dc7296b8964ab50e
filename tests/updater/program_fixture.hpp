// Fixture for tests of the updater program: the built binary placed in the
// sandbox where the appliance keeps it, run there with its syslog lines
// read back without line numbers ("main:N Start of the updater...").
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox_fixture.hpp"
#include "testsupport.hpp"

namespace kest::updt::testing {

inline constexpr char kUpdater[] = "/usr/kest/bin/updater";

// The built program's bytes, read once per test program: a sanitized build
// is tens of MB, and every test lays it in at least once.
inline const std::string &updater_image() {
    static const std::string image = kest::testing::read_file(UPDATER_BIN);
    return image;
}

class ProgramTest : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().write(kUpdater, updater_image(), 0755);
    }

    // Runs the program as argv0 with the given arguments.
    kest::appliance::RunResult updater(std::vector<std::string> args, const std::string &argv0 = kUpdater,
                                       const std::string &cwd = "/") {
        args.insert(args.begin(), argv0);
        kest::appliance::RunOptions o;
        o.cwd = cwd;
        auto r = sb().run(args, o);
        EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        return r;
    }

    // The syslog lines received since the last call.
    std::vector<std::string> logs() { return kest::appliance::log_texts_since(sb(), seen_); }

    // The history file's texts without their time stamps.
    std::vector<std::string> history() {
        std::vector<std::string> out;
        if (!sb().exists("/var/log/kestupdate.log")) return out;
        const std::string text = sb().read("/var/log/kestupdate.log");
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            std::size_t tab = line.find('\t');
            out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
            pos = end + 1;
        }
        return out;
    }

    // A normal installation: the running system is the installed one.
    void not_network_install() { sb().mkdir("/initrd"); }

private:
    std::size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

}  // namespace kest::updt::testing
