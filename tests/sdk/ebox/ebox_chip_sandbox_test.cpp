// The chip operations through emulated windows: the 3xxx output word and
// registers, the 9705 strobes and pins, a unit reporting an error, and a
// whole unit forwarding to its nodes. Delays are recorded, not slept.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ebox_fixture.hpp"
#include "kestcore.h"
#include "kestebox.h"
#include "kestsleep.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::RunResult;
using kest::ebox::test::Chip3xxx;
using kest::ebox::test::Chip9705;
using kest::ebox::test::HostInfo;

namespace {

// Delays are recorded here instead of slept, and on_host prints both lists after the operation has
// run.
std::vector<unsigned> g_ms, g_us;
void record_ms(unsigned ms) { g_ms.push_back(ms); }
void record_us(unsigned us) { g_us.push_back(us); }

// Joins with commas and gives an empty string for no values, so "ms= us=" means no delay of either
// kind.
std::string joined(const std::vector<unsigned> &v) {
    std::string s;
    for (unsigned x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}

// Turns a braced list into a vector so it compares directly with the chip's recorded words.
std::vector<int> words(std::initializer_list<int> w) { return w; }

class EBoxChips : public kest::ebox::test::EBoxSandbox {
protected:
    // Host 3 alone, a primary of model unique, with its chip.
    template <class C>
    C &unit(const std::string &unique, const std::string &deviceid = "0x37261095", const std::string &error = "no") {
        // Host 3 gets three block devices, so only disk indices 0 to 2 are in range for these
        // units.
        HostInfo h;
        h.unique = unique;
        h.deviceid = deviceid;
        h.devices = "/dev/sda,/dev/sdb,/dev/sdc";
        h.error = error;
        kest::ebox::test::write_host(sb(), 3, h);
        // The chip bound to host 3's window is returned by reference, so a test can preset its
        // registers and inspect the words written.
        return player().chip<C>(3);
    }

    // Runs fn on host 3's handle with delays recorded; its output, then
    // "ms=... us=...".
    RunResult on_host(const std::function<int(KEST_EBOX_HANDLE *)> &fn) {
        // fn runs inside the sandbox through call. A result of 1000 means host 3's handle could
        // not be built; otherwise fn's return value becomes r.value.
        RunResult r = sb().call([&fn] {
            kest::test::set_sleeper(record_ms);
            kest::test::set_us_sleeper(record_us);
            KEST_EBOX_HANDLE h;
            if (KESTEBoxHandleGet("/sys/class/scsi_host/host3/", &h, 3) != 1) return 1000;
            const int rc = fn(&h);
            // Printed after fn, so r.out holds anything fn printed followed by the recorded waits.
            std::printf("ms=%s us=%s", joined(g_ms).c_str(), joined(g_us).c_str());
            return rc;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r;
    }
};

// --- 3xxx ---

TEST_F(EBoxChips, OutputWordIsRebuiltFromTheRegisters) {
    Chip3xxx &chip = unit<Chip3xxx>("EQ1620");
    chip.fan_reg = 6;
    // Disk LEDs 0 and 2, fan bits 5 and 10, RAID LED 11 and 12, buzzer 13,
    // button 15: every field that comes back through another register.
    chip.output = 0xB425 | 0x1800;
    // Trace: 0xB425|0x1800 is 0xBC25. Raid mode 1 keeps bit 11, clears bit 12 and gives 0xAC25,
    // with every other field carried over from the registers read first.
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.raidLedSet(h, 1); });
    EXPECT_EQ(r.value, 1);
    // Register 3, 4 and 5 selected, then the whole word with only the LED
    // field changed.
    EXPECT_EQ(chip.words, words({0x180, 0x200, 0x280, 0xAC25}));
}

TEST_F(EBoxChips, FanModesRaidAndDiskLeds3xxx) {
    Chip3xxx &chip = unit<Chip3xxx>("EQ1620");
    // start is the output word before the call, result the return value, and word the single word
    // expected to be written.
    struct Case {
        const char *what;
        std::function<int(KEST_EBOX_HANDLE *)> op;
        int start, result, word;  // word -1: none written
    };
    const Case cases[] = {
        {"fan 1", [](KEST_EBOX_HANDLE *h) { return h->ops.fanControl(h, 1); }, 0, 1, 0x420},
        {"fan 2", [](KEST_EBOX_HANDLE *h) { return h->ops.fanControl(h, 2); }, 0x20, 1, 0x400},
        {"fan 4", [](KEST_EBOX_HANDLE *h) { return h->ops.fanControl(h, 4); }, 0, 1, 0x400},
        {"fan 5", [](KEST_EBOX_HANDLE *h) { return h->ops.fanControl(h, 5); }, 0x400, 1, 0x20},
        {"fan 7", [](KEST_EBOX_HANDLE *h) { return h->ops.fanControl(h, 7); }, 0x421, 1, 0x1},
        {"fan 10", [](KEST_EBOX_HANDLE *h) { return h->ops.fanControl(h, 10); }, 0x420, 0, -1},
        {"raid 0", [](KEST_EBOX_HANDLE *h) { return h->ops.raidLedSet(h, 0); }, 0x1801, 1, 0x1},
        {"raid 2", [](KEST_EBOX_HANDLE *h) { return h->ops.raidLedSet(h, 2); }, 0x800, 1, 0x1000},
        {"raid 3", [](KEST_EBOX_HANDLE *h) { return h->ops.raidLedSet(h, 3); }, 0, 0, -1},
        {"disk 2 on", [](KEST_EBOX_HANDLE *h) { return h->ops.diskLedSet(h, 4, 2); }, 0x1, 1, 0x5},
        {"disk 0 off", [](KEST_EBOX_HANDLE *h) { return h->ops.diskLedSet(h, 3, 0); }, 0x5, 1, 0x4},
        {"disk 3 of 3", [](KEST_EBOX_HANDLE *h) { return h->ops.diskLedSet(h, 4, 3); }, 0, 0, -1},
        {"disk state 5", [](KEST_EBOX_HANDLE *h) { return h->ops.diskLedSet(h, 5, 0); }, 0, 0, -1},
        {"all on", [](KEST_EBOX_HANDLE *h) { return h->ops.allDiskLedSet(h, 4); }, 0x400, 1, 0x41F},
        {"all off", [](KEST_EBOX_HANDLE *h) { return h->ops.allDiskLedSet(h, 3); }, 0x41F, 1, 0x400},
    };
    // Fan modes are carried by bits 5 and 10. Mode 1 sets both (0x420), 2 and 4 leave bit 10
    // alone, 5 leaves bit 5 alone, and 7 clears both while disk bit 0 of 0x421 stays.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case presets the word and clears the record, so only this case's writes are
        // compared.
        chip.output = c.start;
        chip.words.clear();
        RunResult r = on_host(c.op);
        EXPECT_EQ(r.value, c.result);
        const std::vector<int> out = chip.outputs();
        if (c.word < 0) {
            EXPECT_TRUE(out.empty());
        } else {
            EXPECT_EQ(out, words({c.word}));
        }
    }
    // Of the two refused disk cases only one logs the disk message. Fan mode 10 and RAID mode 3
    // each log theirs once.
    EXPECT_EQ(log_matching(sb(), "Unsupport fan control").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "Unsupport raid ready led control").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "Unsupport disk status led control").size(), 1u);
}

TEST_F(EBoxChips, BuzzerMuteIsAPulse) {
    Chip3xxx &chip = unit<Chip3xxx>("EQ1620");
    // 0x2401 has buzzer bit 13 set. The mute clears it, sets it and clears it again, with two 10
    // us waits.
    chip.output = 0x2401;
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.buzzerMute(h); });
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(chip.outputs(), words({0x401, 0x2401, 0x401}));
    EXPECT_EQ(r.out, "ms= us=10,10");
}

TEST_F(EBoxChips, PowerOffFailsAChange) {
    Chip3xxx &chip = unit<Chip3xxx>("EQ1620");
    // With the chip off, setters and checks return 0, fanSpeedGet answers 1, and no word is
    // written.
    chip.power_off = true;
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) {
        REQUIRE(h->ops.isPowerOn(h, nullptr) == 0);
        REQUIRE(h->ops.raidLedSet(h, 1) == 0);
        REQUIRE(h->ops.fanSpeedGet(h) == 1);
        REQUIRE(h->ops.fanFailGet(h, nullptr) == 0);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(chip.outputs().empty());
}

TEST_F(EBoxChips, PowerPulses3xxx) {
    Chip3xxx &chip = unit<Chip3xxx>("EQ1620");
    // Power off is a pulse: 0x40 is written, held for 7000 ms and cleared, after which the chip
    // reports off.
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.powerControl(h, 0); });
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(r.out, "ms=7000 us=");
    EXPECT_EQ(chip.outputs(), words({0x40, 0}));
    EXPECT_TRUE(chip.power_off);
    chip.words.clear();
    r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.powerControl(h, 0); });
    EXPECT_EQ(r.value, 0);  // already off
    EXPECT_EQ(r.out, "ms= us=");
    EXPECT_TRUE(chip.outputs().empty());
    // Power on needs only a 5 ms wait.
    r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.powerControl(h, 1); });
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(r.out, "ms=5 us=");
    EXPECT_FALSE(chip.power_off);
}

TEST_F(EBoxChips, FanSamplingByModel) {
    // mask is the failure mask expected back for the failed bits the chip reports.
    struct {
        const char *unique;
        int fan_reg, failed, mask;
    } cases[] = {
        {"EQ1620", 6, 0x1, 4},  // fans 0 and 2 are wired the other way round
        {"EQ1620rp", 6, 0x4, 1},
        {"EP1620", 6, 0x1, 1},
        {"EP1620", 6, 0xA, 0xA},
        {"EP523", 1, 0x2, 2},
        {"EP523", 1, 0x4, 0},  // it has two fans
    };
    // Traces: EQ1620 and EQ1620rp return failed bit 0 as mask 4 and bit 2 as mask 1. EP1620 passes
    // its bits through, so 0xA stays 0xA. EP523 drops bit 2.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.unique) + " " + std::to_string(c.failed));
        Chip3xxx &chip = unit<Chip3xxx>(c.unique);
        chip.fan_reg = c.fan_reg;
        chip.failed_fans = c.failed;
        RunResult r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.fanFailGet(h, nullptr); });
        EXPECT_EQ(r.value, c.mask);
        // Each model's sampling waits twice for 100 ms.
        EXPECT_EQ(r.out, "ms=100,100 us=");
        // Host 3's window is removed before the next case writes the host again.
        sb().remove("/sys/class/scsi_host/host3/kest_pm_gpio");
    }
}

TEST_F(EBoxChips, StatusReads3xxx) {
    Chip3xxx &chip = unit<Chip3xxx>("EP523");
    chip.fan_reg = 1;
    // With this word, isPowerOn given an input of 2 answers 0, bit 5 alone reads as fan speed 4,
    // and bit 15 reads as a disabled button.
    chip.output = 0x8020;  // fan bit 5, button disabled
    chip.switch_mode = true;
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) {
        REQUIRE(h->ops.isPowerOn(h, nullptr) == 1);
        int input = 2;
        REQUIRE(h->ops.isPowerOn(h, &input) == 0);
        REQUIRE(h->ops.fanSpeedGet(h) == 4);
        REQUIRE(h->ops.isPowerButtonDisabled(h) == 1);
        REQUIRE(h->ops.switchModeGet(h) == 1);
        REQUIRE(h->ops.powerButtonDisableSet(h, 1) == 1);  // already so: nothing written
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(chip.outputs().empty());
    r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.powerButtonDisableSet(h, 0); });
    EXPECT_EQ(r.value, 1);
    // Enabling the button clears bit 15, so 0x8020 is written back as 0x20.
    EXPECT_EQ(chip.outputs(), words({0x20}));
}

TEST_F(EBoxChips, OtherModelsFanErrorNeedsThreeSamples) {
    Chip3xxx &chip = unit<Chip3xxx>("EQ310");
    chip.fan_error = true;
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.fanFailGet(h, nullptr); });
    // A fan error seen on every sample reports 1 after two 100 ms waits. With no error, the first
    // sample ends the check without a wait.
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(r.out, "ms=100,100 us=");
    chip.fan_error = false;
    r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.fanFailGet(h, nullptr); });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.out, "ms= us=");
}

TEST_F(EBoxChips, RedundantPowerOfTheEq1620Family) {
    Chip3xxx &chip = unit<Chip3xxx>("EQ1620");
    // The count is the number of bits set in supplies: 0 gives 0, 1 and 2 give 1, and 3 gives 2.
    // The mask returned equals supplies.
    for (int supplies : {0, 1, 2, 3}) {
        chip.supplies = supplies;
        RunResult r = on_host([](KEST_EBOX_HANDLE *h) {
            int mask = -1;
            const int n = h->ops.redundantPowerGet(h, &mask);
            std::printf("%d/%d ", n, mask);
            return 0;
        });
        EXPECT_EQ(r.out, std::to_string(supplies == 3 ? 2 : supplies ? 1 : 0) + "/" + std::to_string(supplies) +
                             " ms= us=");
    }
}

// Where nothing plays the window it is a file, as on the appliance: the
// select is written at its start and its key "gpio" answers the read.
TEST_F(EBoxChips, AWindowThatIsAFileAnswersWithItsKey) {
    // A quoted value and spaces around the equals sign are still read. A key behind '#' or one
    // with no value answers 0 and leaves v at -1.
    const std::string window = "/sys/class/scsi_host/host3/kest_pm_gpio";
    const struct {
        const char *text;
        int answered, value;
    } cases[] = {
        {"0x00000000\ngpio=\"0x1f\"\n", 1, 0x1F},
        {"0x00000000\n  gpio = 0x3\n", 1, 0x3},
        {"0x00000000\n#gpio=0x3\nother=0x4\n", 0, -1},
        {"0x00000000\ngpio=\n", 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        HostInfo h;
        h.unique = "EP523";
        h.devices = "/dev/sda";
        kest::ebox::test::write_host(sb(), 3, h);
        sb().write(window, c.text);
        RunResult r = on_host([](KEST_EBOX_HANDLE *h) {
            int v = -1;
            const int rc = KESTEBoxGpioInfoGet(3, h, &v, 0);
            std::printf("%d ", v);
            return rc;
        });
        EXPECT_EQ(r.value, c.answered);
        // Only the first printed number is compared, because the delay record follows it.
        EXPECT_EQ(r.out.substr(0, r.out.find(' ')), std::to_string(c.value));
        // Register 3's select, written over the start of the file.
        EXPECT_EQ(sb().read(window).substr(0, 11), "0x18000000\n");
    }
}

// --- 9705 ---

TEST_F(EBoxChips, StrobesOfA9705ReadAndWrite) {
    Chip9705 &chip = unit<Chip9705>("EQ313", "0x97051b4b");
    chip.pins[18] = 0x5;
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) {
        int v = -1;
        REQUIRE(KESTEBoxGpioInfoGet(18, h, &v, 0) == 1);
        REQUIRE(v == 5);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // A pin read is framed by a strobe: the word drops from 0xB00 to 0x900 and returns.
    EXPECT_EQ(chip.words, words({0xB00, 0x900, 0xB00}));
    chip.words.clear();
    r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.allDiskLedSet(h, 4); });
    EXPECT_EQ(r.value, 1);
    // Setting all disk LEDs reads pin 18 first, then writes 0x1F with its own strobe through
    // 0xA1F, which leaves five LED bits set in the pin.
    EXPECT_EQ(chip.words, words({0xB00, 0x900, 0xB00, 0xB1F, 0xA1F, 0xB1F}));
    EXPECT_EQ(chip.pins[18], 0x1F);
    chip.words.clear();
    r = on_host([](KEST_EBOX_HANDLE *h) {
        int v = 0;
        REQUIRE(KESTEBoxGpioInfoGet(15, h, &v, 0) == 0);
        REQUIRE(KLIBCErrorGet() == 0x2A00);
        // Pins 15 and 32 are refused with 0x2A00 before any word is written, as the empty record
        // below shows.
        REQUIRE(KESTEBoxGpioInfoGet(32, h, &v, 1) == 0);
        REQUIRE(KLIBCErrorGet() == 0x2A00);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(chip.words.empty());
}

TEST_F(EBoxChips, FanSpeedsAndModes9705) {
    Chip9705 &chip = unit<Chip9705>("EQ313", "0x97051b4b");
    // The two low bits of pin 20 map 0, 1, 2 and 3 to speeds 6, 5, 4 and 1, while 0x2C holds the
    // other bits set.
    const int speeds[] = {6, 5, 4, 1};
    for (int bits = 0; bits < 4; ++bits) {
        chip.pins[20] = 0x2C | bits;
        RunResult r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.fanSpeedGet(h); });
        EXPECT_EQ(r.value, speeds[bits]) << bits;
    }
    chip.failed_fans = 0x2;
    // Speed times ten plus the failure mask, so speed 1 and mask 2 give 12.
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.fanSpeedGet(h) * 10 + h->ops.fanFailGet(h, nullptr); });
    EXPECT_EQ(r.value, 12);  // a failed fan: stopped or unknown
    chip.failed_fans = 0;
    const struct {
        int mode, bits;
    } modes[] = {{1, 3}, {3, 2}, {5, 1}, {7, 0}, {9, 0}};
    // Modes 1, 3, 5 and 7 write 3, 2, 1 and 0 into the two low bits of pin 20, and mode 9 also
    // writes 0.
    for (const auto &m : modes) {
        chip.pins[20] = 0x2C | 0x1;
        const int mode = m.mode;
        r = on_host([mode](KEST_EBOX_HANDLE *h) { return h->ops.fanControl(h, mode); });
        EXPECT_EQ(r.value, 1) << m.mode;
        EXPECT_EQ(chip.pins[20], 0x2C | m.bits) << m.mode;  // RAID and button bits kept
    }
    // Mode 10 is refused.
    r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.fanControl(h, 10); });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

TEST_F(EBoxChips, PinsOfA9705) {
    Chip9705 &chip = unit<Chip9705>("EQ313", "0x97051b4b");
    // Pin 19 at 1 reads as powered on, and pin 20 at 0x23 gives switch mode 1 and a disabled
    // button.
    chip.pins[19] = 1;
    chip.pins[20] = 0x23;
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) {
        REQUIRE(h->ops.isPowerOn(h, nullptr) == 1);
        REQUIRE(h->ops.switchModeGet(h) == 1);
        REQUIRE(h->ops.isPowerButtonDisabled(h) == 1);
        REQUIRE(h->ops.raidLedSet(h, 2) == 1);
        REQUIRE(h->ops.diskLedSet(h, 4, 3) == 1);
        REQUIRE(h->ops.diskLedSet(h, 4, 4) == 0);  // four disks
        REQUIRE(h->ops.powerButtonDisableSet(h, 0) == 1);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // After the RAID and button changes pin 20 ends at 0x0B, and pin 18 holds only disk 3's bit,
    // 0x08.
    EXPECT_EQ(chip.pins[20], 0x0B);
    EXPECT_EQ(chip.pins[18], 0x08);
    chip.failed_fans = 0x6;
    // Failed fans 0x6 come back as mask 6.
    r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.fanFailGet(h, nullptr); });
    EXPECT_EQ(r.value, 6);
}

TEST_F(EBoxChips, PowerOffPulseOfA9705) {
    Chip9705 &chip = unit<Chip9705>("EQ313", "0x97051b4b");
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.powerControl(h, 0); });
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(r.out, "ms=7000 us=");
    EXPECT_TRUE(chip.power_off);
    // Only the last six words are compared: two strobed writes, the first with 0x10 set and the
    // second with it cleared.
    const std::vector<int> w(chip.words.end() - 6, chip.words.end());
    EXPECT_EQ(w, words({0x1310, 0x1210, 0x1310, 0x1300, 0x1200, 0x1300}));
    // A second power-off returns 0 because the chip is already off.
    r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.powerControl(h, 0); });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

// --- a unit reporting an error ---

TEST_F(EBoxChips, UnitInErrorAnswersWithoutTheHardware) {
    for (const char *deviceid : {"0x37261095", "0x97051b4b"}) {
        SCOPED_TRACE(deviceid);
        // The third character tells the two device ids apart.
        const bool is3xxx = deviceid[2] == '3';
        kest::ebox::test::Chip &chip = is3xxx ? static_cast<kest::ebox::test::Chip &>(
                                                    unit<Chip3xxx>("EP523", deviceid, "yes"))
                                              : unit<Chip9705>("EQ313", deviceid, "yes");
        // With the error key "yes", every operation answers without writing a word. switchModeGet
        // returns -2 and sets 0x2A00 only on the 3xxx chip.
        RunResult r = on_host([is3xxx](KEST_EBOX_HANDLE *h) {
            REQUIRE(h->ops.raidLedSet(h, 1) == 1);
            REQUIRE(h->ops.diskLedSet(h, 4, 0) == 1);
            REQUIRE(h->ops.fanControl(h, 1) == 1);
            REQUIRE(h->ops.powerControl(h, 0) == 1);
            REQUIRE(h->ops.isPowerOn(h, nullptr) == 1);
            REQUIRE(h->ops.fanSpeedGet(h) == 6);
            REQUIRE(h->ops.fanFailGet(h, nullptr) == 0);
            REQUIRE(h->ops.isPowerButtonDisabled(h) == 0);
            REQUIRE(h->ops.maxDiskGet(h) == -1);
            KLIBCErrorSet(0);
            REQUIRE(h->ops.switchModeGet(h) == -2);
            REQUIRE(KLIBCErrorGet() == (is3xxx ? 0x2A00 : 0));
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
        EXPECT_TRUE(chip.words.empty());
        // The window is removed before the second device id writes host 3 again.
        sb().remove("/sys/class/scsi_host/host3/kest_pm_gpio");
    }
    // A value that is neither fails every operation.
    Chip3xxx &chip = unit<Chip3xxx>("EQ1620", "0x37261095", "maybe");
    RunResult r = on_host([](KEST_EBOX_HANDLE *h) { return h->ops.raidLedSet(h, 1) * 10 + h->ops.isPowerOn(h, nullptr); });
    EXPECT_EQ(r.value, -1);
    EXPECT_TRUE(chip.words.empty());
    // Each of the two operations logs the rejected error value once.
    EXPECT_EQ(log_matching(sb(), "value of [error_handle] is [maybe]. Not right").size(), 2u);
}

// --- a whole unit ---

class EBoxUnit : public EBoxChips {
protected:
    void prepare_sandbox() override {
        EBoxChips::prepare_sandbox();
        // If the base fixture already failed fatally, the hosts are not written.
        if (HasFatalFailure()) return;
        HostInfo first;
        first.devices = "/dev/sda,/dev/sdb,/dev/sdc";
        kest::ebox::test::write_host(sb(), 3, first);
        HostInfo second = first;
        // With emid "1", host 4 joins host 3 in the one unit that enumeration gives, as the counts
        // over both hosts below show.
        second.emid = "1";
        second.devices = "/dev/sdd,/dev/sde,/dev/sdf";
        kest::ebox::test::write_host(sb(), 4, second);
        // The primary answers fan reads from register 6, and the node mirrors register 6, as the
        // words recorded below select it.
        primary = &player().chip<Chip3xxx>(3);
        primary->fan_reg = 6;
        node = &player().chip<Chip3xxx>(4);
        node->mirror_reg = 6;
    }
    // Runs fn on the enumerated unit.
    RunResult on_unit(const std::function<int(KEST_EBOX_HANDLE *)> &fn) {
        // Enumeration must give exactly one unit, or the result is 1000. The list is freed after
        // fn runs.
        RunResult r = sb().call([&fn] {
            KEST_EBOX_HOST_INFO *units = nullptr;
            if (KESTEBoxHostInfoEnum(&units) != 1) return 1000;
            const int rc = fn(&units->handle);
            KESTEBoxHostInfoListFree(units);
            return rc;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r;
    }
    Chip3xxx *primary = nullptr;
    Chip3xxx *node = nullptr;
};

TEST_F(EBoxUnit, DiskIndexRunsThroughTheNodes) {
    RunResult r = on_unit([](KEST_EBOX_HANDLE *u) { return u->ops.diskLedSet(u, 4, 4); });
    EXPECT_EQ(r.value, 1);
    EXPECT_TRUE(primary->outputs().empty());
    // Disk index 4 is the second disk of host 4, after host 3's three disks. The node selects
    // register 6 and writes bit 1 (0x2), and host 3 gets no write.
    EXPECT_EQ(node->words, words({0x300, 0x200, 0x280, 0x2}));  // register 6 on the second host
    // Index 6 lies past the six disks of both hosts.
    r = on_unit([](KEST_EBOX_HANDLE *u) { return u->ops.diskLedSet(u, 4, 6); });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    r = on_unit([](KEST_EBOX_HANDLE *u) { return u->ops.allDiskLedSet(u, 4); });
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(primary->outputs(), words({0x1F}));
    // The node's record still holds the 0x2 from the first call, then both chips get all five LED
    // bits.
    EXPECT_EQ(node->outputs(), words({0x2, 0x1F}));
}

TEST_F(EBoxUnit, CountsListsAndChecksOverTheNodes) {
    RunResult r = on_unit([](KEST_EBOX_HANDLE *u) {
        // Counts add up over both hosts, three disks each, and the list joins host 3's devices
        // before host 4's.
        REQUIRE(u->ops.maxDiskGet(u) == 6);
        REQUIRE(u->ops.maxFanGet(u) == 4);
        REQUIRE(std::strcmp(u->ops.modelNameGet(u), "Kestrava-EQ1620") == 0);
        char list[128];
        REQUIRE(u->ops.deviceListGet(u, list, sizeof list) == 1);
        REQUIRE(std::strcmp(list, "/dev/sda,/dev/sdb,/dev/sdc,/dev/sdd,/dev/sde,/dev/sdf") == 0);
        int error = -1;
        REQUIRE(u->ops.errorCheck(u, &error) == 1);
        REQUIRE(error == 0);
        // The second node reports an error.
        REQUIRE(KLIBCFileSetKeyValue("/sys/class/scsi_host/host4/kest_pm_info", "error_handle", "yes", nullptr) == 1);
        REQUIRE(u->ops.errorCheck(u, &error) == 1);
        REQUIRE(error == 1);
        // With host 4 in error the unit's disk count becomes -1, and the failure is logged for
        // host 4.
        REQUIRE(u->ops.maxDiskGet(u) == -1);
        REQUIRE(KLIBCFileRemoveKey("/sys/class/scsi_host/host4/kest_pm_info", "kest_device_list") == 1);
        // Without host 4's device list the joined list fails, and the failure is logged for host
        // 4.
        REQUIRE(u->ops.deviceListGet(u, list, sizeof list) == 0);
        // wait and signal each answer 1, and each logs that it should not be called.
        REQUIRE(u->ops.wait(u) == 1);
        REQUIRE(u->ops.signal(u) == 1);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(log_matching(sb(), "failed to get disk number of host 4").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "Failed to get disk path of Host 4").size(), 1u);
    // Starting at 0, every log line the sandbox wrote is searched.
    std::size_t seen = 0;
    std::vector<std::string> calls;
    for (const std::string &line : kest::appliance::log_texts_since(sb(), seen)) {
        if (line.find("should not") != std::string::npos) calls.push_back(line);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"ebox_unit_ops:N This function should not be called!!!",
                                               "ebox_unit_ops:N This function should not be called!!!."}));
}

TEST_F(EBoxUnit, JoinedListNeverOverrunsTheBuffer) {
    // Two lists of 80 characters each: together more than 128.
    std::string a, b;
    // Each list is 8 names of 9 characters plus 7 commas, 79 characters. Joined with a comma and
    // ended by a NUL they need 160 bytes.
    for (char c = 'a'; c < 'i'; ++c) {
        a += std::string(a.empty() ? "" : ",") + "/dev/sda" + c;
        b += std::string(b.empty() ? "" : ",") + "/dev/sdb" + c;
    }
    RunResult r = on_unit([&a, &b](KEST_EBOX_HANDLE *u) {
        REQUIRE(KLIBCFileSetKeyValue("/sys/class/scsi_host/host3/kest_pm_info", "kest_device_list", a.c_str(), nullptr) == 1);
        REQUIRE(KLIBCFileSetKeyValue("/sys/class/scsi_host/host4/kest_pm_info", "kest_device_list", b.c_str(), nullptr) == 1);
        char buf[256];
        // The Z fill shows any byte written past the 128 given.
        std::memset(buf, 'Z', sizeof buf);
        REQUIRE(u->ops.deviceListGet(u, buf, 128) == 0);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_BUF_TOO_SMALL);
        for (int i = 128; i < 256; ++i) REQUIRE(buf[i] == 'Z');
        // With 256 bytes the joined list fits.
        REQUIRE(u->ops.deviceListGet(u, buf, sizeof buf) == 1);
        REQUIRE(std::string(buf) == a + "," + b);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

}  // namespace
