// Commands to the power controller: as serial bytes on /dev/ttyS1 (a pty
// here) or as hardware command records through /dev/kestbios (played by the
// test on the control device's stand-in socket).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hw/hw_internal.h"
#include "kestcore.h"
#include "kesthw.h"
#include "platform/bios.h"
#include "bios_device.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::Sandbox;
using kest::appliance::SandboxTest;
using kest::platform::BiosStandInReply;
using kest::platform::BiosStandInRequest;
using kest::hw::test::BiosAnswer;
using kest::hw::test::BiosCall;
using kest::hw::test::BiosDevice;

class HwPowerSandbox : public SandboxTest {};

namespace {

// A command record is 136 bytes: the code as a native int32 at offset 0, the length at 4, the data
// from byte 8 and zeros after it.
std::string record_of(int32_t code, int32_t length, const std::string &data) {
    std::string r(136, '\0');
    std::memcpy(r.data(), &code, 4);
    std::memcpy(r.data() + 4, &length, 4);
    r.replace(8, data.size(), data);
    return r;
}

// ------------------------------------------------------------ serial line

struct SerialCase {
    // bytes is what must reach the line, and delay_ms is the total sleep asked for before those
    // bytes.
    int code;
    std::string bytes;
    unsigned delay_ms;
};

const std::vector<SerialCase> &serial_table() {
    // Codes with their own row send their own bytes, and only 0x5301 and 0x5302 wait, for 1200 and
    // 600 ms. The rows after the comment show the fallback: 0x08xx and 0x10xx send "8", 0x09xx and
    // 0x11xx send ";", and the others send a single zero byte.
    static const std::vector<SerialCase> cases = {
        {0x4002, "4", 0},    {0x4003, "5", 0},    {0x5100, "B", 0},    {0x5101, "\x40", 0},
        {0x5102, "A", 0},    {0x5200, "8", 0},    {0x5201, ":", 0},    {0x5202, ";", 0},
        {0x5203, "7", 0},    {0x5204, "9", 0},    {0x5205, "LA1", 0},  {0x5206, "LA2", 0},
        {0x5207, "LA3", 0},  {0x5301, "3", 1200}, {0x5302, "2", 600},  {0x5400, "1", 0},
        {0x5500, "q", 0},    {0x5600, "p", 0},    {0x5700, "s", 0},    {0x5701, "r", 0},
        {0x5800, "u", 0},    {0x5801, "t", 0},
        // Codes without a row go by their high byte.
        {0x0800, "8", 0},    {0x1042, "8", 0},    {0x0905, ";", 0},    {0x11FF, ";", 0},
        {0x5303, std::string(1, '\0'), 0},       {0x0000, std::string(1, '\0'), 0},
        {0x7F01, std::string(1, '\0'), 0},
    };
    return cases;
}

// These globals are shared by record_sleep and the test body inside the sandbox process; g_master
// is the pty master that the test reads from.
int g_master = -1;
unsigned g_slept_ms = 0;
bool g_sent_before_sleep = false;

// Adds up every sleep asked for and, without waiting, checks whether bytes are already readable on
// the master. If they are, the command was sent before its wait, and the line is marked early.
void record_sleep(unsigned ms) {
    g_slept_ms += ms;
    struct pollfd p {g_master, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) g_sent_before_sleep = true;
}

// Waits up to 2 s for the first bytes, then 50 ms for each further chunk, so a multi-byte command
// such as "LA1" is read whole while an idle line ends the read quickly. A read of 0 or less also
// ends it.
std::string drain(int master) {
    std::string got;
    struct pollfd p {master, POLLIN, 0};
    while (::poll(&p, 1, got.empty() ? 2000 : 50) > 0) {
        char buf[64];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Writes two lowercase hex digits per byte, so zero bytes stay visible in compared text: "LA1"
// gives "4c4131".
std::string hex(const std::string &s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

class PowerSerialTest : public SandboxTest {
protected:
    // supportuart2="yes" sends commands over the serial line rather than the control device.
    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", "unique=\"kest_x86\"\nsupportuart2=\"yes\"\n");
    }
};

TEST_F(PowerSerialTest, EveryCodeSendsItsBytesAfterItsWait) {
    // The test keeps the pty master, and the sandbox sees the slave at /dev/ttyS1.
    const int master = sb().pty("/dev/ttyS1");
    RunResult r = sb().call([master] {
        g_master = master;
        kest::test::set_sleeper(record_sleep);
        for (const auto &c : serial_table()) {
            // These are reset for each code so that each output line reports only that command's
            // sleeps.
            g_slept_ms = 0;
            g_sent_before_sleep = false;
            // The data argument has no place on the serial line.
            const int rc = KESTExternalHWCommandSend(c.code, 3, "XYZ");
            std::printf("%04x rc=%d bytes=%s slept=%u%s\n", static_cast<unsigned>(c.code), rc,
                        hex(drain(master)).c_str(), g_slept_ms, g_sent_before_sleep ? " early" : "");
        }
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    std::string want;
    // Every expected line has rc=0 and no " early", so each command must succeed and send its
    // bytes only after its wait.
    for (const auto &c : serial_table()) {
        char line[128];
        std::snprintf(line, sizeof line, "%04x rc=0 bytes=%s slept=%u\n", static_cast<unsigned>(c.code),
                      hex(c.bytes).c_str(), c.delay_ms);
        want += line;
    }
    EXPECT_EQ(r.out, want);
    // The line was set up raw at 9600 baud, 8N1, before the bytes went out.
    struct termios tio {};
    ASSERT_EQ(::tcgetattr(master, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_lflag, 0u);
}

TEST_F(PowerSerialTest, ArgumentRulesComeBeforeTheLine) {
    const int master = sb().pty("/dev/ttyS1");
    RunResult r = sb().call([] {
        KLIBCErrorSet(0);
        // A null pointer with length 4 is refused. A negative length returns 0 when data is given
        // and -1 when it is null. The 200 ms poll afterwards checks that no byte reached the line.
        const int null_data = KESTExternalHWCommandSend(0x5500, 4, nullptr);
        const int code = KLIBCErrorGet();
        const int negative = KESTExternalHWCommandSend(0x5500, -1, "x");
        const int negative_null = KESTExternalHWCommandSend(0x5500, -1, nullptr);
        std::printf("%d %x %d %d", null_data, static_cast<unsigned>(code), negative, negative_null);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "-1 d00 0 -1");
    struct pollfd p {master, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "nothing may reach the controller";
}

TEST_F(PowerSerialTest, MissingLineFails) {
    // No pty is made, so opening /dev/ttyS1 fails, and the log carries errno 2 with its text.
    RunResult r = sb().call([] { return KESTExternalHWCommandSend(0x5600, 0, nullptr); });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "open uart2 error, error=(2)No such file or directory").size(),
              1u);
}

TEST_F(PowerSerialTest, APartlyWrittenCommandIsAFailure) {
    // A line that takes only the first byte of "LA1".
    sb().write("/dev/ttyS1", "");
    RunResult r = sb().call([] {
        ::signal(SIGXFSZ, SIG_IGN);
        // A file size limit of one byte lets only the "L" of 0x5205's "LA1" reach the plain file,
        // and the short write must give -1 with KLIB_ERR_WRITE_FAILED. SIGXFSZ is ignored above so
        // that the write fails instead of ending the process.
        struct rlimit one {1, 1};
        if (::setrlimit(RLIMIT_FSIZE, &one) != 0) return 100;
        KLIBCErrorSet(0);
        const int rc = KESTExternalHWCommandSend(0x5205, 0, nullptr);
        return rc == -1 && KLIBCErrorGet() == KLIB_ERR_WRITE_FAILED ? 0 : 1;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/dev/ttyS1"), "L");
    EXPECT_EQ(kest::appliance::log_matching(sb(), "write to uart2 error").size(), 1u);
}

// ------------------------------------------------------------ control device

TEST_F(HwPowerSandbox, CommandRecordGoesToTheControlDevice) {
    // supportuart2="no" routes commands to /dev/kestbios.
    sb().write("/etc.defaults/kestinfo.conf", "supportuart2=\"no\"\n");
    // The device answers 5 to every command except 0x5600, which gets -1 with EIO; each call
    // returns the device's result unchanged.
    BiosDevice bios(sb(), [](const BiosCall &c) {
        BiosAnswer a;
        int32_t code;
        std::memcpy(&code, c.record.data(), 4);
        a.result = code == 0x5600 ? -1 : 5;
        a.error = EIO;
        return a;
    });
    RunResult r = sb().call([] {
        char big[200];
        std::memset(big, 'b', sizeof big);
        const int on = KESTExternalHWCommandSend(0x5500, 7, "RCPOWER");
        // 200 bytes are offered, but the record keeps only 127 of them while its length field
        // still says 200.
        const int sched = KESTExternalHWCommandSend(0x5700, static_cast<int>(sizeof big), big);
        const int plain = KESTExternalHWCommandSend(0x4002, 0, nullptr);
        const int off = KESTExternalHWCommandSend(0x5600, 0, nullptr);
        std::printf("%d %d %d %d", on, sched, plain, off);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "5 5 5 -1");
    auto calls = bios.calls();
    ASSERT_EQ(calls.size(), 4u);
    // Each command, with or without data, goes out as the same request number.
    for (const auto &c : calls) EXPECT_EQ(c.request, 0xC0884B01u);
    EXPECT_EQ(calls[0].record, record_of(0x5500, 7, "RCPOWER"));
    EXPECT_EQ(calls[1].record, record_of(0x5700, 200, std::string(127, 'b')));  // the last byte stays 0
    EXPECT_EQ(calls[2].record, record_of(0x4002, 0, ""));
    EXPECT_EQ(calls[3].record, record_of(0x5600, 0, ""));
}

TEST_F(HwPowerSandbox, CommandWithoutControlDeviceFails) {
    // With no /dev/kestbios at all, the call returns -1.
    RunResult none = sb().call([] { return KESTExternalHWCommandSend(0x5500, 0, nullptr); });
    EXPECT_EQ(none.value, -1);
    // Not the appliance's device: its requests are never issued on it.
    sb().write("/dev/kestbios", "");
    RunResult plain = sb().call([] {
        errno = 0;
        // errno is cleared so that any ENOTTY seen afterwards comes from the request on the plain
        // file.
        const int rc = KESTExternalHWCommandSend(0x5500, 0, nullptr);
        return rc == -1 && errno == ENOTTY ? 0 : 1;
    });
    EXPECT_EQ(plain.value, 0);
}

TEST_F(HwPowerSandbox, ExpansionUnitSupportIsKeptOnlyWhenPositive) {
    struct Case {
        int32_t answer;
        int32_t result;
        const char *want;    // two calls in one process
        std::size_t asked;   // requests the device saw
    };
    // Answers 1 and 5 are remembered as supported, so the second call asks nothing. Answers 3 and
    // 0, and a failed request, give 0 and are asked again.
    const Case cases[] = {
        {1, 0, "1 1", 1},    // remembered
        {5, 0, "1 1", 1},
        {3, 0, "0 0", 2},    // 3 means none: asked again
        {0, 0, "0 0", 2},
        {1, -1, "0 0", 2},   // a failed request
    };
    for (const auto &c : cases) {
        BiosDevice bios(sb(), [&c](const BiosCall &) {
            BiosAnswer a;
            a.result = c.result;
            a.error = EINVAL;
            // The answer's four native bytes fill the 4-byte record that the request carries.
            a.record = std::string(reinterpret_cast<const char *>(&c.answer), 4);
            return a;
        });
        RunResult r = sb().call([] {
            const int first = KESTExternalEUnitIsSupported();
            std::printf("%d %d", first, KESTExternalEUnitIsSupported());
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.out, c.want) << "answer " << c.answer;
        auto calls = bios.calls();
        EXPECT_EQ(calls.size(), c.asked) << "answer " << c.answer;
        for (const auto &call : calls) {
            // The support query uses this one request with a 4-byte record every time.
            EXPECT_EQ(call.request, 0x80044B29u);
            EXPECT_EQ(call.record.size(), 4u);
        }
        // The node is removed before the next case sets up its own device.
        sb().remove("/dev/kestbios");
    }
    // With no device left, support reads as 0 rather than -1.
    RunResult none = sb().call([] { return KESTExternalEUnitIsSupported(); });
    EXPECT_EQ(none.value, 0);
}

}  // namespace
