// The expansion-unit tests' sandbox: the control device and the hosts' GPIO
// windows played by one Player, the device answering that units are
// supported.
#pragma once

#include <memory>

#include "ebox_player.hpp"
#include "sandbox_fixture.hpp"

namespace kest::ebox::test {

class EBoxSandbox : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        player_ = std::make_unique<Player>(sb());
        player_->bios(1);
    }
    void TearDown() override {
        player_.reset();
        SandboxTest::TearDown();
    }
    Player &player() { return *player_; }

private:
    std::unique_ptr<Player> player_;
};

}  // namespace kest::ebox::test
