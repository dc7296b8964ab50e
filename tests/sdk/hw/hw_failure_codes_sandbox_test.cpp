// Every failure of the hardware calls leaves a code of its own: a refused
// request of the control device, an expansion-unit listing that finds
// nothing. A caller reads the state after -1 and must never find there what
// an earlier call left.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bios_device.hpp"
#include "kestcore.h"
#include "kesthw.h"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;
using kest::hw::test::BiosAnswer;
using kest::hw::test::BiosCall;
using kest::hw::test::BiosDevice;

namespace {

constexpr int kStale = 0x7F00;
constexpr uint32_t kPowerOn = 0xC1344B13, kSioRead = 0xC0034BD8, kSioWrite = 0xC0034BD9;

struct Case {
    const char *what;
    uint32_t refused;  // the request the device answers with EIO; 0: no device
    std::function<int()> call;
    int code;
};

class HwFailureCodes : public SandboxTest {
protected:
    void prepare_sandbox() override { sb().write("/etc.defaults/kestinfo.conf", "supportuart2=\"no\"\n"); }
};

TEST_F(HwFailureCodes, EveryFailureSetsACode) {
    const std::vector<Case> cases = {
        {"a command the device refuses", 0xC0884B01u, [] { return KESTExternalHWCommandSend(0x5600, 0, nullptr); },
         KLIB_ERR_IO},
        {"a power-on record the device refuses", kPowerOn,
         [] {
             KEST_POWER_ON_HW rec{};
             return KESTAutoPowerOnHWSet(&rec);
         },
         KLIB_ERR_IO},
        {"a Super I/O register that cannot be read", kSioRead, [] { return KESTSuperIOEupControl(1); }, KLIB_ERR_IO},
        {"a Super I/O register that cannot be written", kSioWrite, [] { return KESTSuperIOEupControl(0); },
         KLIB_ERR_IO},
        {"expansion units without a host folder", 0,
         [] {
             char buf[32];
             return KESTExternalDiskPortEnumEUnit(0, buf, sizeof buf);
         },
         KLIB_ERR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BiosDevice> bios;
        if (c.refused)
            bios = std::make_unique<BiosDevice>(sb(), [&c](const BiosCall &call) {
                BiosAnswer a;
                if (call.request == c.refused) {
                    a.result = -1;
                    a.error = EIO;
                }
                return a;
            });
        RunResult r = sb().call([&c] {
            KLIBCErrorSet(kStale);
            return c.call() == -1 ? KLIBCErrorGet() : 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, c.code);
        bios.reset();
        if (sb().exists("/dev/kestbios")) sb().remove("/dev/kestbios");
    }
    // A host folder without hosts: nothing found.
    sb().mkdir("/sys/class/scsi_host");
    RunResult none = sb().call([] {
        char buf[32];
        KLIBCErrorSet(kStale);
        return KESTExternalDiskPortEnumEUnit(0, buf, sizeof buf) == -1 ? KLIBCErrorGet() : 0;
    });
    EXPECT_EQ(none.value, KLIB_ERR_NOT_FOUND);
}

}  // namespace
