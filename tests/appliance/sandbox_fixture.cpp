#include "sandbox_fixture.hpp"

namespace kest::appliance {

void SandboxTest::SetUp() {
    std::string why = Sandbox::unavailable_reason();
    if (why.empty()) {
        try {
            box_ = std::make_unique<Sandbox>();
        } catch (const std::exception &e) {
            why = e.what();
        }
    }
    if (!box_) {
        if (in_ci()) {
            FAIL() << "appliance sandbox unavailable: " << why;
        } else {
            GTEST_SKIP() << "appliance sandbox unavailable: " << why;
        }
    }
}

std::vector<std::string> log_matching(Sandbox &sb, const std::string &needle) {
    std::vector<std::string> out;
    for (const auto &t : sb.log_texts())
        if (t.find(needle) != std::string::npos) out.push_back(t);
    return out;
}

}  // namespace kest::appliance
