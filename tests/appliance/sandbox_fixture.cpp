#include "sandbox_fixture.hpp"

#include <regex>

namespace kest::appliance {

void SandboxTest::SetUp() {
    std::string why = Sandbox::unavailable_reason();
    if (why.empty()) {
        try {
            box_ = std::make_unique<Sandbox>(sandbox_options());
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
        return;
    }
    prepare_sandbox();
}

void SandboxTest::reboot() {
    box_.reset();
    box_ = std::make_unique<Sandbox>(sandbox_options());
}

std::vector<std::string> log_matching(Sandbox &sb, const std::string &needle) {
    std::vector<std::string> out;
    for (const auto &t : sb.log_texts())
        if (t.find(needle) != std::string::npos) out.push_back(t);
    return out;
}

std::vector<std::string> log_texts_since(Sandbox &sb, std::size_t &seen) {
    static const std::regex line_no(R"(^([A-Za-z0-9_]+):\d+ )");
    const auto texts = sb.log_texts();
    std::vector<std::string> out;
    for (std::size_t i = seen; i < texts.size(); ++i)
        out.push_back(std::regex_replace(texts[i], line_no, "$1:N ", std::regex_constants::format_first_only));
    seen = texts.size();
    return out;
}

}  // namespace kest::appliance
