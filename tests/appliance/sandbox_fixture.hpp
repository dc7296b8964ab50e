// GoogleTest fixture for tests that run in the appliance sandbox. Where no
// sandbox can be set up the test is skipped with the reason, except under CI,
// where it fails.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sandbox.hpp"

// For functions run with Sandbox::call(): ends the function with the line of
// the first condition that does not hold, so the test can say which (0 = all
// held).
#define REQUIRE(cond)                  \
    do {                               \
        if (!(cond)) return __LINE__;  \
    } while (0)

namespace kest::appliance {

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { box_.reset(); }
    // What a fixture lays into each new sandbox: runs only once one was
    // made, so no fixture asks whether the test was skipped. An override
    // that builds on its base's calls it first and returns on its fatal
    // failure.
    virtual void prepare_sandbox() {}
    // How this fixture's sandboxes are made (a fixture that needs its own
    // network namespace says so here).
    virtual SandboxOptions sandbox_options() const { return {}; }
    Sandbox &sb() { return *box_; }
    // The appliance's next boot: this sandbox goes (its processes and
    // mounts with it) and a fresh one takes its place. Only DiskImages
    // outlive it; attach them again.
    void reboot();

private:
    std::unique_ptr<Sandbox> box_;
};

// A file's identity as a failed check shows it.
inline void PrintTo(const FileId &id, std::ostream *os) {
    *os << "device " << id.dev << " inode " << id.ino;
}

// Text of every syslog line received so far that contains `needle`.
std::vector<std::string> log_matching(Sandbox &sb, const std::string &needle);

// A syslog text with the line numbers written N, so tests need not track
// them: in the leading prefix of each of the system's three forms
// ("source:N text", "operation(N) text" and "operation(N): text", with or
// without a unit's name before it, and "name (N) text") and in every
// error-state suffix ("[0x0D00 source:N]").
std::string unnumbered(const std::string &text);
std::vector<std::string> unnumbered(const std::vector<std::string> &texts);

// The syslog texts from index `seen` on (which it moves to the end),
// unnumbered.
std::vector<std::string> log_texts_since(Sandbox &sb, std::size_t &seen);

}  // namespace kest::appliance
