// The power schedule: its file, the power-on record sent to /dev/kestbios in
// UTC (the device played on its stand-in socket with a Super I/O register
// image) and the EuP decisions.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bios_device.hpp"
#include "hw/hw_internal.h"
#include "kestcore.h"
#include "kesthw.h"
#include "kestrewrite.hpp"
#include "kestrun.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;
using kest::hw::test::BiosAnswer;
using kest::hw::test::BiosCall;
using kest::hw::test::BiosDevice;

namespace {

// The schedule file every test here reads or writes through the sandbox. The library is expected
// to keep both section headers in it even when one section has no entries.
constexpr char kFile[] = "/etc/power_sched.conf";
// Request codes the library sends to the device. Board and the order checks match
// BiosCall::request against them, and a kCommand record begins with the 4-byte code that
// command_code reads.
constexpr uint32_t kPowerOn = 0xC1344B13, kEup = 0xC0044BDA, kSioRead = 0xC0034BD8, kSioWrite = 0xC0034BD9,
                   kCommand = 0xC0884B01;

// Each int is narrowed to unsigned char, so out-of-range values such as 0xFF reach the library
// unmasked and the masking it applies can be checked.
KEST_POWER_SCHED entry(int enabled, int weekdays, int hour, int minute) {
    return KEST_POWER_SCHED{static_cast<unsigned char>(enabled), static_cast<unsigned char>(weekdays),
                            static_cast<unsigned char>(hour), static_cast<unsigned char>(minute)};
}

// The board: an EuP answer and Super I/O register 0xFA of bank 4.
struct Board {
    // Sent back as its 4 raw bytes in host order for every EuP query. The tests use 2 where the
    // library must change nothing.
    int32_t eup = 0;
    // Answered to reads and replaced by writes, so a test can see what the library wrote on top of
    // what it read.
    uint8_t reg = 0xFF;
    // Any other request, and any register call whose record is not exactly 3 bytes (bank,
    // register, value), gets an empty answer.
    BiosAnswer operator()(const BiosCall &c) {
        BiosAnswer a;
        if (c.request == kEup) a.record = std::string(reinterpret_cast<const char *>(&eup), 4);
        // Echoes bank and register back and puts the current value in the third byte.
        if (c.request == kSioRead && c.record.size() == 3) {
            a.record = c.record;
            a.record[2] = static_cast<char>(reg);
        }
        if (c.request == kSioWrite && c.record.size() == 3) reg = static_cast<uint8_t>(c.record[2]);
        return a;
    }
};

// Keeps only the request codes, in the order the device saw them, so one comparison checks both
// which calls were made and their order.
std::vector<uint32_t> requests(BiosDevice &d) {
    std::vector<uint32_t> out;
    for (const auto &c : d.calls()) out.push_back(c.request);
    return out;
}

// Reads the first 4 bytes of the record as an int32 in host order. The record must hold at least 4
// bytes.
int32_t command_code(const BiosCall &c) {
    int32_t code = 0;
    std::memcpy(&code, c.record.data(), 4);
    return code;
}

// The record bytes for count triples {minute, hour, weekdays}.
std::string hw_record(int32_t count, int32_t enabled, const std::vector<std::array<int, 3>> &triples) {
    // 308 bytes: count and enabled flag as 4-byte ints, then one 3-byte triple per entry from byte
    // 8, which leaves room for (308 - 8) / 3 = 100 entries. Slots past the given triples stay
    // zero.
    std::string r(308, '\0');
    std::memcpy(r.data(), &count, 4);
    std::memcpy(r.data() + 4, &enabled, 4);
    // Triple i fills bytes 8 + 3i to 10 + 3i; for example, the second triple fills bytes 11 to 13.
    for (std::size_t i = 0; i < triples.size(); ++i)
        for (int j = 0; j < 3; ++j) r[8 + 3 * i + j] = static_cast<char>(triples[i][j]);
    return r;
}

}  // namespace

class PowerSchedSandbox : public SandboxTest {};

TEST_F(PowerSchedSandbox, FileTextBothSectionsAndMasking) {
    RunResult r = sb().call([] {
        KEST_POWER_SCHED none[1];
        // With no file, a get yields 0 entries rather than an error.
        REQUIRE(KESTAutoPowerConfGet(0, 100, none) == 0);  // no file: no entries
        const KEST_POWER_SCHED on[] = {entry(1, 0x02, 0, 30), entry(0, 0x7F, 23, 59)};
        REQUIRE(KESTAutoPowerConfSet(0, 2, on) == 2);
        const KEST_POWER_SCHED off[] = {entry(1, 0xFF, 0xFF, 0xFF)};
        // The library is expected to answer 3 here: the two power-on entries already stored plus
        // this one power-off entry.
        REQUIRE(KESTAutoPowerConfSet(1, 1, off) == 3);
        KEST_POWER_SCHED got[100];
        REQUIRE(KESTAutoPowerConfGet(0, 100, got) == 2);
        REQUIRE(std::memcmp(got, on, sizeof on) == 0);
        // A buffer of 1 caps the answer at 1 entry even though the section holds 2.
        REQUIRE(KESTAutoPowerConfGet(0, 1, got) == 1);
        REQUIRE(KESTAutoPowerConfGet(1, 100, got) == 1);
        // The stored entry comes back masked: weekdays 0xFF becomes 0x7F, hour 0xFF becomes 31 and
        // minute 0xFF becomes 63.
        REQUIRE(got[0].enabled == 1 && got[0].weekdays == 0x7F && got[0].hour == 31 && got[0].minute == 63);
        // Type 2 is outside the two sections, and 101 entries is more than the set accepts.
        REQUIRE(KESTAutoPowerConfGet(2, 100, got) == -1 && KESTAutoPowerConfSet(0, 101, on) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // Each entry is one decimal number packing enabled, weekdays, hour and minute a byte each from
    // the top. For example, entry(1, 0x02, 0, 30) is 0x0102001E = 16908318, and the masked off
    // entry is 0x017F1F3F = 25108287.
    EXPECT_EQ(sb().read(kFile), "[Power On schedule]\n16908318\n8329019\n[Power Off schedule]\n25108287\n");
    // A file the library creates gets mode 0644.
    EXPECT_EQ(sb().lstat(kFile).st_mode & 07777, 0644u);
}

TEST_F(PowerSchedSandbox, APowerOffOnlyFile) {
    // A file with only the power-off section, a comment line and mode 0640. Its entry is
    // 0x0102001E.
    sb().write(kFile, "[Power Off schedule]\n# a note\n16908318\n", 0640);
    RunResult r = sb().call([] {
        KEST_POWER_SCHED got[100];
        KLIBCErrorSet(0x7F00);
        // The error is set to 0x7F00 beforehand, so reading 0x2200 proves the failing get set it.
        REQUIRE(KESTAutoPowerConfGet(0, 100, got) == -1 && KLIBCErrorGet() == 0x2200);  // no such section
        REQUIRE(KESTAutoPowerConfGet(1, 100, got) == 1);
        const KEST_POWER_SCHED off[] = {entry(1, 0x01, 6, 0), entry(1, 0x02, 7, 0)};
        REQUIRE(KESTAutoPowerConfSet(1, 2, off) == 2);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // The rewrite adds the missing power-on header and drops the comment line. 16844288 is
    // 0x01010600: enabled, weekday bit 0x01, 06:00.
    EXPECT_EQ(sb().read(kFile), "[Power On schedule]\n[Power Off schedule]\n16844288\n16910080\n");
    EXPECT_EQ(sb().lstat(kFile).st_mode & 07777, 0640u);  // the file's mode is kept
}

TEST_F(PowerSchedSandbox, AFailedRenameKeepsTheOldFileAndNoTemporary) {
    const std::string old = "[Power On schedule]\n16908318\n[Power Off schedule]\n";
    sb().write(kFile, old);
    // The fixed temporary of old is no more: a link planted there stays unused.
    sb().write("/etc/victim", "victim\n");
    // A link at the temporary's name in /tmp, pointing at a file that must come through both calls
    // unchanged.
    sb().symlink("/etc/victim", "/tmp/power_sched.conf.tmp");
    RunResult r = sb().call([] {
        // Only the rename step fails, with EIO, so the new text is written but never put in place.
        kest::test::set_rewrite_hook([](kest::RewriteStep step, const char *) {
            return step == kest::RewriteStep::kRename ? EIO : 0;
        });
        const KEST_POWER_SCHED on[] = {entry(1, 0x01, 1, 1)};
        return KESTAutoPowerConfSet(0, 1, on);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(sb().read(kFile), old);
    // Every entry of /etc is checked, so no temporary named after the schedule file may remain
    // after the failed call.
    for (const std::string &name : sb().list("/etc")) EXPECT_EQ(name.find("power_sched.conf."), std::string::npos) << name;
    RunResult ok = sb().call([] {
        const KEST_POWER_SCHED on[] = {entry(1, 0x01, 1, 1)};
        return KESTAutoPowerConfSet(0, 1, on);
    });
    EXPECT_EQ(ok.value, 1);
    // After a successful rewrite, the link's target is still untouched.
    EXPECT_EQ(sb().read("/etc/victim"), "victim\n");
}

TEST_F(PowerSchedSandbox, WritersTakeTurns) {
    RunResult r = sb().call([] {
        KLIBCFileLockCheckDir();
        // flock locks belong to the open file description, so the lock taken here is shared with
        // the child spawned next, which inherits the same description.
        const int fd = ::open("/tmp/lock/lock_power_sched", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        REQUIRE(fd >= 0 && ::flock(fd, LOCK_EX) == 0);
        // Another writer's turn ends after 300 ms.
        kest::Child other = kest::spawn(kest::Call{[fd] {
            ::usleep(300000);
            return ::flock(fd, LOCK_UN);
        }});
        ::close(fd);
        // The parent's descriptor is closed, but the lock stays held until the child's LOCK_UN
        // after 300 ms, so the set called below must wait from here.
        const auto t = std::chrono::steady_clock::now();
        const KEST_POWER_SCHED on[] = {entry(1, 0x01, 1, 1)};
        REQUIRE(KESTAutoPowerConfSet(0, 1, on) == 1);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        // 0.25 s rather than 0.3 s leaves room for timer slack while still proving the set waited
        // for the lock.
        REQUIRE(waited >= 0.25);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

TEST_F(PowerSchedSandbox, PowerOnTimesReachTheHardwareInUtc) {
    // "EAST-1" is one hour east of UTC, so 00:30 on bit 0x02 becomes 23:30 the day before on bit
    // 0x01. "WEST+0:30" is half an hour west, so 23:50 on bit 6 becomes 00:20 the next day,
    // wrapping to bit 0. All seven days stay all seven days.
    struct Case {
        const char *tz;
        std::time_t now;
        std::array<int, 3> local;  // minute, hour, weekdays
        std::array<int, 3> hw;
    } cases[] = {
        {"EAST-1", 1705312800, {30, 0, 0x02}, {30, 23, 0x01}},  // the day before
        {"WEST+0:30", 1705312800, {50, 23, 0x40}, {20, 0, 0x01}},  // the next day, bit 6 to bit 0
        {"Europe/Berlin", 1719828000, {0, 8, 0x08}, {0, 6, 0x08}},  // summer: two hours east
        {"Europe/Berlin", 1705312800, {0, 8, 0x08}, {0, 7, 0x08}},  // winter: one
        {"WEST+0:30", 1705312800, {10, 5, 0x7F}, {40, 5, 0x7F}},
    };
    // Each case gets a fresh Board and device, so the order check sees only that case's calls. The
    // device node is removed at the end of each case.
    for (const Case &c : cases) {
        Board board;
        board.eup = 0;
        BiosDevice bios(sb(), std::ref(board));
        RunResult r = sb().call([&c] {
            ::setenv("TZ", c.tz, 1);
            // The offset is taken at the instant this clock reports. That is why the same Berlin
            // entry shifts by two hours at one instant and by one hour at the other.
            kest::sdk::hw::test::set_power_clock([&c] { return c.now; });
            KEST_POWER_ON_HW rec{};
            rec.count = 1;
            rec.enabled = 1;
            rec.entries[0] = KEST_POWER_ON_HW_ENTRY{static_cast<unsigned char>(c.local[0]),
                                                    static_cast<unsigned char>(c.local[1]),
                                                    static_cast<unsigned char>(c.local[2])};
            return KESTAutoPowerOnHWSet(&rec);
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << c.tz;
        const auto calls = bios.calls();
        // Setting the hardware record directly sends the record first, then queries EuP, then
        // sends a command.
        ASSERT_EQ(requests(bios), (std::vector<uint32_t>{kPowerOn, kEup, kCommand})) << c.tz;
        EXPECT_EQ(calls[0].record, hw_record(1, 1, {c.hw})) << c.tz;
        // With an enabled record the expected command code is 0x5700, where the all-disabled test
        // expects 0x5701.
        EXPECT_EQ(command_code(calls[2]), 0x5700);
        sb().remove("/dev/kestbios");
    }
}

TEST_F(PowerSchedSandbox, AllDisabledSendsTheEmptyRecordAndTheOffCommand) {
    // 0x020800 packs a disabled entry (weekday bit 0x02, 08:00), so no entry is enabled.
    sb().write(kFile, "[Power On schedule]\n" + std::to_string(0x020800) + "\n[Power Off schedule]\n");
    Board board;
    board.eup = 2;  // nothing to do for EuP
    BiosDevice bios(sb(), std::ref(board));
    RunResult r = sb().call([] { return KESTAutoPowerOnSet(); });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    const auto calls = bios.calls();
    // On this path EuP is queried before the record is sent.
    ASSERT_EQ(requests(bios), (std::vector<uint32_t>{kEup, kPowerOn, kCommand}));
    // The empty record: count and flag zero and no triples.
    EXPECT_EQ(calls[1].record, std::string(308, '\0'));
    EXPECT_EQ(command_code(calls[2]), 0x5701);
}

TEST_F(PowerSchedSandbox, EnabledEntriesArePickedOut) {
    // Of 0x1020800, 0x0040917 and 0x1400A05, only the first and third have a top byte of 1. Under
    // UTC0 no shift applies, so they become {0, 8, 0x02} and {5, 10, 0x40}.
    sb().write(kFile, "[Power On schedule]\n" + std::to_string(0x1020800) + "\n" + std::to_string(0x0040917) +
                          "\n" + std::to_string(0x1400A05) + "\n[Power Off schedule]\n");
    Board board;
    board.eup = 2;
    BiosDevice bios(sb(), std::ref(board));
    RunResult r = sb().call([] {
        ::setenv("TZ", "UTC0", 1);
        return KESTAutoPowerOnSet();
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    const auto calls = bios.calls();
    // With enabled entries, a second EuP query comes between the record and the command.
    ASSERT_EQ(requests(bios), (std::vector<uint32_t>{kEup, kPowerOn, kEup, kCommand}));
    EXPECT_EQ(calls[1].record, hw_record(2, 1, {{0, 8, 0x02}, {5, 10, 0x40}}));
}

TEST_F(PowerSchedSandbox, EupDecisions) {
    struct Case {
        int32_t eup;
        bool wol;
        bool enabled_entry;
        int written;  // the register written, -1 for none
    } cases[] = {
        {2, true, true, -1},     // the board wants nothing
        {0, true, false, 0xED},  // wake-on-LAN clears bits 0x12, the others kept
        {1, false, true, 0xED},  // a power-on time the board must wake for
        {0, false, true, 0xFF},  // the board keeps its timer in EuP: set
        {1, false, false, 0xFF},
    };
    // Each case rewrites both info files and the schedule. "16908318" is an enabled entry and
    // "131102" (0x2001E) is the same entry disabled.
    for (const Case &c : cases) {
        sb().write("/etc.defaults/kestinfo.conf", "support_wol=\"yes\"\nmaxlanport=\"2\"\n");
        sb().write("/etc/kestinfo.conf", c.wol ? "eth1_wol_options=\"g\"\n" : "eth1_wol_options=\"d\"\n");
        sb().write(kFile, std::string("[Power On schedule]\n") + (c.enabled_entry ? "16908318\n" : "131102\n") +
                              "[Power Off schedule]\n");
        Board board;
        board.eup = c.eup;
        // The register starts where the expected write differs from it: 0x01 for a set of bits
        // 0x12, 0xFF for a clear.
        board.reg = c.written == 0xFF ? 0x01 : 0xFF;
        BiosDevice bios(sb(), std::ref(board));
        RunResult r = sb().call([] { return KESTModifyEupStatus(); });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << c.eup << c.wol << c.enabled_entry;
        const auto calls = bios.calls();
        if (c.written < 0) {
            // With the board answering 2, the library reads the EuP state and touches no register.
            EXPECT_EQ(requests(bios), std::vector<uint32_t>{kEup});
        } else {
            ASSERT_EQ(requests(bios), (std::vector<uint32_t>{kEup, kSioRead, kSioWrite})) << c.eup;
            // The read names bank 4 and register 0xFA, with a zero value byte.
            EXPECT_EQ(calls[1].record, std::string("\x04\xFA\x00", 3));
            // The written value keeps the bits outside 0x12: 0x01 | 0x12 = 0x13 when setting, and
            // 0xFF & ~0x12 = 0xED when clearing.
            const uint8_t want = c.written == 0xFF ? 0x13 : 0xED;
            EXPECT_EQ(calls[2].record, std::string("\x04\xFA", 2) + static_cast<char>(want)) << c.eup;
        }
        sb().remove("/dev/kestbios");
    }
    // No device: the register cannot be reached.
    RunResult none = sb().call([] { return KESTSuperIOEupControl(1); });
    // With /dev/kestbios removed by the last case, the control call fails and logs its open
    // failure exactly once.
    EXPECT_EQ(none.value, -1);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "open kestbios faild.").size(), 1u);
}
