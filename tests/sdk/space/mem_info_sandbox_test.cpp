// The memory figures from /proc/meminfo: each figure from its own line, one
// whose line says something else left as the caller set it.
#include <unistd.h>

#include <string>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "space_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;

class MemInfoSandbox : public SandboxTest {
protected:
    // Presets every figure to 7, so a field the call leaves alone shows up as 7. The text goes
    // straight to fd 1, and the child returns 0.
    std::string figures() {
        auto r = sb().call([] {
            KEST_MEM_INFO m{7, 7, 7, 7};
            const int rc = KESTSystemMemInfoGet(&m);
            const std::string text = std::to_string(rc) + " " + std::to_string(m.memTotal) + " " +
                                     std::to_string(m.memFree) + " " + std::to_string(m.buffers) + " " +
                                     std::to_string(m.cached);
            (void)!::write(1, text.data(), text.size());
            return 0;
        });
        return r.out;
    }
};

TEST_F(MemInfoSandbox, FiguresByLine) {
    sb().proc_file("meminfo",
                   "MemTotal:        2048000 kB\nMemFree:          512000 kB\nBuffers:           64000 kB\n"
                   "Cached:           256000 kB\nSwapCached:            0 kB\n");
    EXPECT_EQ(figures(), "0 2048000 512000 64000 256000");
    // The third line is MemAvailable, not Buffers, so Buffers keeps 7. Cached, on the fifth line,
    // is not read either.
    sb().proc_file("meminfo", "MemTotal:        2048000 kB\nMemFree:          512000 kB\n"
                              "MemAvailable:    900000 kB\nBuffers:           64000 kB\nCached:  1 kB\n");
    EXPECT_EQ(figures(), "0 2048000 512000 7 7") << "later lines are not searched for the name";
}

// Reads the host kernel's meminfo, where the third line is MemAvailable, so the last two figures
// stay at 7 while MemFree is filled.
TEST_F(MemInfoSandbox, ThisKernel) {
    // Its third line is MemAvailable: Buffers and Cached keep what was set.
    const std::string got = figures();
    EXPECT_EQ(got.substr(0, 2), "0 ");
    EXPECT_EQ(got.substr(got.size() - 4), " 7 7") << got;
    EXPECT_NE(got.substr(2, 2), "7 ");
    // A null result pointer fails with -1 and its own code, replacing the seeded 0x7F00, and logs
    // exactly one line.
    auto r = sb().call([] {
        KLIBCErrorSet(0x7F00);
        return KESTSystemMemInfoGet(nullptr) == -1 ? KLIBCErrorGet() : 0;
    });
    EXPECT_EQ(r.value, KLIB_ERR_INVALID_ARG) << "a code of this call's";
    EXPECT_EQ(log_matching(sb(), "system_mem_info_get:").size(), 1u);
}

TEST_F(MemInfoSandbox, FiguresThatCannotBeReadSayWhy) {
    // With /bin/cat removed, the read fails with KLIB_ERR_CHILD_FAILED, leaves the figures
    // untouched and logs once.
    sb().remove("/bin/cat");
    auto r = sb().call([] {
        KEST_MEM_INFO m{7, 7, 7, 7};
        KLIBCErrorSet(0x7F00);
        const int rc = KESTSystemMemInfoGet(&m);
        return rc == -1 && m.memTotal == 7 ? KLIBCErrorGet() : 0;
    });
    EXPECT_EQ(r.value, KLIB_ERR_CHILD_FAILED);
    EXPECT_EQ(log_matching(sb(), "Fail to read meminfo").size(), 1u);
}
