// The diagnostic lines of the configuration-file writers, as the system log
// receives them.
#include <gtest/gtest.h>
#include <syslog.h>

#include <regex>
#include <string>

#include "kestcore.h"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;

// The fixture adds nothing to SandboxTest; the test uses its sb() to write a file, run a call
// inside the sandbox and read back what the system log received.
class FileKvSandbox : public SandboxTest {};

// A key no reader gives back is a bad argument, reported as every other one.
TEST_F(FileKvSandbox, UnreadableKeyLogsTheArgumentCheck) {
    sb().write("/etc/kest.conf", "a=1\n[s]\nk=1\n");
    // Each writer that does not refuse the key with -1 sets its own bit, so a result of 0 means
    // all three refused, and 1 means the hash holding " k" could not be built.
    auto r = sb().call([] {
        KLIB_SZ_HASH *h = KLIBCSzHashAlloc(0);
        if (!h || KLIBCSzHashSetValue(&h, " k", "v") < 0) return 1;
        int bad = 0;
        if (KLIBCFileSetKeyValue("/etc/kest.conf", " k", "v", nullptr) != -1) bad |= 2;
        if (KLIBCFileSetKeys("/etc/kest.conf", h, nullptr, nullptr) != -1) bad |= 4;
        if (KLIBCFileSetSectionValue("/etc/kest.conf", "s", " k", "v", "%s=%s\n") != -1) bad |= 8;
        KLIBCSzHashFree(h);
        return bad;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    const auto lines = sb().syslog();
    // There must be exactly three lines, one per refusing call and in call order, so expected[i]
    // pairs with the i-th call; the digits after each colon are matched loosely.
    ASSERT_EQ(lines.size(), 3u);
    const char *expected[] = {
        R"(file_set_key_value:\d+ Invaild Argument \(key_reads_back\(szKey\)\)=\[0\]\n)",
        R"(file_set_keys:\d+ Invaild Argument \(hash_keys_read_back\(pSetHash\)\)=\[0\]\n)",
        R"(file_set_section_value:\d+ Invaild Argument \(key_reads_back\(szKey\)\)=\[0\]\n)",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].priority, LOG_ERR);
        EXPECT_TRUE(std::regex_match(lines[i].text, std::regex(expected[i]))) << lines[i].text;
    }
    // The refusal comes before the file is touched, so its bytes stay as written.
    EXPECT_EQ(sb().read("/etc/kest.conf"), "a=1\n[s]\nk=1\n");
}
