// The hardware revision and version files of the appliance kernel.
#include <cstdio>
#include <string>

#include "kestcore.h"
#include "kesthw.h"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;

class HwInfoSandbox : public SandboxTest {};

namespace {

// size is passed to the getter as the buffer size, and text is compared only when rc is 0.
struct InfoCase {
    const char *content;  // nullptr: no file
    int size;
    int rc;
    const char *text;
};

// Runs get over each case's file and prints "rc:text" lines.
template <typename Get>
std::string run_cases(kest::appliance::Sandbox &sb, const char *file, const InfoCase *cases, std::size_t n,
                      Get get) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const InfoCase &c = cases[i];
        // Each case either writes its content as the kernel file or deletes any file an earlier
        // case left, so the result depends only on the case itself.
        if (c.content) {
            sb.kernel_file(file, c.content);
        } else if (sb.exists(std::string("/proc/sys/kernel/") + file)) {
            sb.remove(std::string("/proc/sys/kernel/") + file);
        }
        RunResult r = sb.call([&] {
            char buf[64];
            // The buffer is prefilled so that a getter that succeeds without writing would show
            // "untouched"; failures print only "rc:".
            std::snprintf(buf, sizeof buf, "untouched");
            const int rc = get(buf, c.size);
            std::printf("%d:%s", rc, rc == 0 ? buf : "");
            return 0;
        });
        out += r.out + "\n";
    }
    return out;
}

TEST_F(HwInfoSandbox, HardwareRevisionIsTheTrimmedFirstLine) {
    // The revision is the first line with spaces and quotes stripped. An empty file succeeds with
    // an empty string, and "r10" into 3 bytes leaves two characters and the terminator, "r1".
    const InfoCase cases[] = {
        {"r2\n", 4, 0, "r2"},          // the updater's 4-byte buffer
        {"  r2 \nr3\n", 64, 0, "r2"},
        {"\"r2\"\n", 64, 0, "r2"},
        {"", 4, 0, ""},                // the first revision
        {"\n", 4, 0, ""},
        {"r10\n", 3, 0, "r1"},         // cut to the buffer
        {nullptr, 4, -1, ""},
    };
    std::string want;
    for (const auto &c : cases) want += std::to_string(c.rc) + ":" + (c.rc == 0 ? c.text : "") + "\n";
    EXPECT_EQ(run_cases(sb(), "kest_hw_revision", cases, std::size(cases), KESTExternalHWRevisionGet), want);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "file is empty, assuming the first revision.").size(), 1u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "can't open /proc/sys/kernel/kest_hw_revision.").size(), 1u);

    // A null buffer returns -1 and logs the parameter error once.
    RunResult r = sb().call([] { return KESTExternalHWRevisionGet(nullptr, 4); });
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "parameter error.").size(), 1u);
}

TEST_F(HwInfoSandbox, HardwareVersionIsCutAtTheFirstDashJ) {
    // Everything from the first "-j" on is dropped, and a missing newline makes no difference.
    // Unlike the revision, an empty version file fails.
    const InfoCase cases[] = {
        {"KN-24-j\n", 64, 0, "KN-24"},
        {"KN-12-j2-j3\n", 64, 0, "KN-12"},
        {"KN-12\n", 64, 0, "KN-12"},
        {"KN-12", 64, 0, "KN-12"},
        {"", 64, -1, ""},
        {nullptr, 64, -1, ""},
    };
    std::string want;
    for (const auto &c : cases) want += std::to_string(c.rc) + ":" + (c.rc == 0 ? c.text : "") + "\n";
    EXPECT_EQ(run_cases(sb(), "kest_hw_version", cases, std::size(cases), KESTExternalHWVersionGet), want);
}

}  // namespace
