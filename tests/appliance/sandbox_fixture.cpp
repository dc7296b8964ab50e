/*
 * Makes each test's sandbox, or skips or fails the test with the reason when none can be made. It
 * rebuilds the sandbox for a reboot and helps tests read its syslog. SetUp calls prepare_sandbox
 * only after a sandbox exists; reboot does not call it again. log_texts_since keeps a caller's
 * cursor over the growing log.
 */
#include "sandbox_fixture.hpp"

#include <regex>

namespace kest::appliance {

void SandboxTest::SetUp() {
    std::string why = Sandbox::unavailable_reason();
    if (why.empty()) {
        try {
            box_ = std::make_unique<Sandbox>(sandbox_options());
        } catch (const std::exception &e) {
            // A constructor that throws is treated like an unavailable sandbox: its message
            // becomes the reason to skip or fail.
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
    // The old sandbox goes first, so its DiskImages are detached before the new one can attach
    // them.
    box_.reset();
    box_ = std::make_unique<Sandbox>(sandbox_options());
}

std::vector<std::string> log_matching(Sandbox &sb, const std::string &needle) {
    std::vector<std::string> out;
    for (const auto &t : sb.log_texts())
        if (t.find(needle) != std::string::npos) out.push_back(t);
    return out;
}

std::string unnumbered(const std::string &text) {
    // Group 1 is the text before the digits ("src:", "op(", "unit op(" or "name ("), and group 2
    // is the space or ")" after them. For example, "fsck(42) done" becomes "fsck(N) done". Only a
    // match at the start is replaced.
    static const std::regex prefix(R"(^([A-Za-z0-9_]+:|[A-Za-z0-9_]+(?: [A-Za-z0-9_]+)?\(|[A-Za-z0-9_]+ \()\d+([ )]))");
    // Every suffix is replaced; for example, "[0x1F mount:17]" becomes "[0x1F mount:N]". Only
    // uppercase hex digits match.
    static const std::regex suffix(R"((\[0x[0-9A-F]+ [^\]\s:]*:)\d+\])");
    const std::string head = std::regex_replace(text, prefix, "$1N$2", std::regex_constants::format_first_only);
    return std::regex_replace(head, suffix, "$1N]");
}

std::vector<std::string> unnumbered(const std::vector<std::string> &texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::string &t : texts) out.push_back(unnumbered(t));
    return out;
}

// For example, seen 3 with 5 texts returns texts 3 and 4 unnumbered and sets seen to 5.
std::vector<std::string> log_texts_since(Sandbox &sb, std::size_t &seen) {
    const auto texts = sb.log_texts();
    std::vector<std::string> out;
    for (std::size_t i = seen; i < texts.size(); ++i) out.push_back(unnumbered(texts[i]));
    seen = texts.size();
    return out;
}

}  // namespace kest::appliance
