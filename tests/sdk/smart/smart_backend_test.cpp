// The S.M.A.R.T. back ends, proven at the device-request boundary: the exact
// request each command issues, and how recorded answers come back.
#include <errno.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kestcore.h"
#include "kestsmart.h"
#include "smart/smart_internal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Records one ioctl call as it was handed over. Which of bytes, cdb and sg gets filled depends on
// the request code, so a test reads only the field that belongs to the request it expects.
struct Request {
    unsigned long request = 0;
    bool nullArg = false;
    Bytes bytes;          // the request block as it was handed over
    Bytes cdb;            // SG_IO only
    sg_io_hdr_t sg{};     // SG_IO only
};

// Every call fake_ioctl sees, in order. SetUp clears it, and so do the loops before each case, so
// that back() or [0] refers to the call under test.
std::vector<Request> g_requests;
// Answers one request: fills arg and returns the call's result.
std::function<int(unsigned long, void *)> g_answer;

// Takes the place of the library's ioctl. It copies the request before g_answer runs, so the bytes
// recorded are what the library sent, not what the answer wrote back. The copy is 4 header bytes
// for HDIO_DRIVE_CMD and the whole 548-byte block for SCSI_IOCTL_SEND_COMMAND.
int fake_ioctl(int, unsigned long request, void *arg) {
    Request r;
    r.request = request;
    r.nullArg = arg == nullptr;
    if (arg != nullptr) {
        if (request == HDIO_DRIVE_CMD) {
            auto *b = static_cast<unsigned char *>(arg);
            r.bytes.assign(b, b + 4);
        } else if (request == SCSI_IOCTL_SEND_COMMAND) {
            auto *b = static_cast<unsigned char *>(arg);
            r.bytes.assign(b, b + 548);
        } else if (request == SG_IO) {
            r.sg = *static_cast<sg_io_hdr_t *>(arg);
            // The header copy keeps only pointers, so the command bytes are copied now, while cmdp
            // still points at the caller's block.
            r.cdb.assign(r.sg.cmdp, r.sg.cmdp + r.sg.cmd_len);
        }
    }
    g_requests.push_back(r);
    // With no answer set, every call succeeds and leaves arg untouched.
    return g_answer ? g_answer(request, arg) : 0;
}

// Points kest::smart::g_ioctl at the fake for each test and puts system_ioctl back afterwards, so
// no test reaches a real device and no answer leaks into the next test.
class SmartBackend : public ::testing::Test {
protected:
    void SetUp() override {
        g_requests.clear();
        g_answer = nullptr;
        kest::smart::g_ioctl = fake_ioctl;
    }
    void TearDown() override {
        kest::smart::g_ioctl = kest::smart::system_ioctl;
        g_answer = nullptr;
    }
    // A 512-byte page whose byte i is (i * 7 + seed) & 0xFF.
    static Bytes page(int seed) {
        // The unsigned char cast does the & 0xFF. With seed 3, byte 1 is 10 and byte 40 is (280 +
        // 3) & 0xFF = 27, so a page copied at the wrong offset shows up as a mismatch.
        Bytes p(512);
        for (int i = 0; i < 512; ++i) p[i] = static_cast<unsigned char>(i * 7 + seed);
        return p;
    }
};

struct CommandCase {
    KEST_SMART_CMD cmd;
    unsigned char command, lbaLow, feature, count;
};

// ATA: the four header bytes {command, LBA low, feature, count}.
TEST_F(SmartBackend, AtaHeaderBytesPerCommand) {
    const CommandCase cases[] = {
        {KEST_SMART_CMD_ENABLE, 0xB0, 1, 0xD8, 0},
        {KEST_SMART_CMD_READ_VALUES, 0xB0, 0, 0xD0, 1},
        {KEST_SMART_CMD_READ_THRESHOLDS, 0xB0, 1, 0xD1, 1},
        {KEST_SMART_CMD_READ_LOG, 0xB0, 6, 0xD5, 1},
        {KEST_SMART_CMD_CHECK_POWER_MODE, 0xE5, 0, 0, 0},
        {KEST_SMART_CMD_STANDBY, 0xE0, 0, 0, 0},
        {KEST_SMART_CMD_IDENTIFY, 0xEC, 0, 0, 1},
        {KEST_SMART_CMD_IDENTIFY_PACKET, 0xA1, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        // Cleared per case so that back() is this command's drive request. An identify may be
        // preceded by an HDIO_GET_IDENTITY query, as the next test shows.
        g_requests.clear();
        char data[512] = {};
        ASSERT_EQ(KESTSmartAtaCommand(3, c.cmd, data), 0);
        ASSERT_FALSE(g_requests.empty());
        const Request &last = g_requests.back();
        EXPECT_EQ(last.request, static_cast<unsigned long>(HDIO_DRIVE_CMD));
        EXPECT_EQ(last.bytes, (Bytes{c.command, c.lbaLow, c.feature, c.count}));
    }
}

TEST_F(SmartBackend, AtaCopiesThePageAndThePowerModeCount) {
    const Bytes answer = page(3);
    // Writes into the caller's block: the 512-byte page after the 4-byte header, and 0xFF into
    // header byte 2.
    g_answer = [&](unsigned long request, void *arg) {
        if (request == HDIO_DRIVE_CMD) {
            auto *b = static_cast<unsigned char *>(arg);
            b[2] = 0xFF;  // the returned sector count
            std::memcpy(b + 4, answer.data(), 512);
        }
        return 0;
    };
    unsigned char data[512] = {};
    ASSERT_EQ(KESTSmartAtaCommand(3, KEST_SMART_CMD_READ_VALUES, reinterpret_cast<char *>(data)), 0);
    EXPECT_EQ(Bytes(data, data + 512), answer);

    // Starts at 0x11, so reading 0xFF afterwards proves the power-mode answer is taken from header
    // byte 2. Other commands get the page instead.
    unsigned char mode[1] = {0x11};
    ASSERT_EQ(KESTSmartAtaCommand(3, KEST_SMART_CMD_CHECK_POWER_MODE, reinterpret_cast<char *>(mode)), 0);
    EXPECT_EQ(mode[0], 0xFF);
}

TEST_F(SmartBackend, AtaIdentifyFollowsTheDeviceKind) {
    // Word 0 of the drive's identity decides the opcode. With 0x8000 the two identify opcodes are
    // swapped (IDENTIFY sends 0xA1, IDENTIFY_PACKET sends 0xEC). With 0x0040 each is sent as
    // asked.
    struct {
        uint16_t word0;
        KEST_SMART_CMD asked;
        unsigned char sent;
    } cases[] = {
        {0x8000, KEST_SMART_CMD_IDENTIFY, 0xA1},         // packet device
        {0x8000, KEST_SMART_CMD_IDENTIFY_PACKET, 0xEC},
        {0x0040, KEST_SMART_CMD_IDENTIFY, 0xEC},         // disk
        {0x0040, KEST_SMART_CMD_IDENTIFY_PACKET, 0xA1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.word0 << " " << c.asked);
        g_requests.clear();
        g_answer = [&](unsigned long request, void *arg) {
            if (request == HDIO_GET_IDENTITY) static_cast<uint16_t *>(arg)[0] = c.word0;
            return 0;
        };
        char data[512];
        ASSERT_EQ(KESTSmartAtaCommand(3, c.asked, data), 0);
        // Exactly two calls: the identity query first, then the drive command whose first header
        // byte is checked.
        ASSERT_EQ(g_requests.size(), 2u);
        EXPECT_EQ(g_requests[0].request, static_cast<unsigned long>(HDIO_GET_IDENTITY));
        EXPECT_EQ(g_requests[1].bytes[0], c.sent);
    }
    // When the identity cannot be had the command is sent as asked.
    g_requests.clear();
    // Only the identity query fails here. The drive command itself still succeeds, so the call
    // returns 0 and IDENTIFY goes out as 0xEC.
    g_answer = [](unsigned long request, void *) {
        if (request == HDIO_GET_IDENTITY) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    };
    char data[512];
    ASSERT_EQ(KESTSmartAtaCommand(3, KEST_SMART_CMD_IDENTIFY, data), 0);
    EXPECT_EQ(g_requests.back().bytes[0], 0xEC);
}

// Every ioctl fails with EIO. The error is cleared first, so KLIB_ERR_IO can only come from this
// call. A probe that meets EIO also fails.
TEST_F(SmartBackend, AtaFailuresProbeAndRefusedCommand) {
    g_answer = [](unsigned long, void *) {
        errno = EIO;
        return -1;
    };
    char data[512];
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTSmartAtaCommand(3, KEST_SMART_CMD_READ_VALUES, data), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_IO);
    EXPECT_EQ(KESTSmartAtaCommand(3, KEST_SMART_CMD_PROBE, nullptr), -1);

    // The probe passes no buffer; EINVAL means the path is there.
    g_requests.clear();
    g_answer = [](unsigned long, void *) {
        errno = EINVAL;
        return -1;
    };
    // The probe sends a single request with a null argument. EINVAL then counts as success, while
    // other errors, such as EIO above, give -1.
    EXPECT_EQ(KESTSmartAtaCommand(3, KEST_SMART_CMD_PROBE, nullptr), 0);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_TRUE(g_requests[0].nullArg);

    g_requests.clear();
    // IDLE and the unknown value 42 are refused before any ioctl, which the empty g_requests
    // proves.
    EXPECT_EQ(KESTSmartAtaCommand(3, KEST_SMART_CMD_IDLE, data), -1);
    EXPECT_EQ(KESTSmartAtaCommand(3, 42, data), -1);
    EXPECT_TRUE(g_requests.empty());
}

// SAT: the ATA PASS-THROUGH(16) block and its SG_IO header.
TEST_F(SmartBackend, SatCommandBlocks) {
    // Each case is the full 16-byte command block the library must build. dataIn marks the
    // commands that read a 512-byte page from the device.
    struct {
        KEST_SMART_CMD cmd;
        Bytes cdb;
        bool dataIn;
    } cases[] = {
        {KEST_SMART_CMD_ENABLE, {0x85, 6, 0x0C, 0, 0xD8, 0, 0, 0, 1, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}, false},
        {KEST_SMART_CMD_READ_VALUES, {0x85, 8, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}, true},
        {KEST_SMART_CMD_READ_THRESHOLDS, {0x85, 8, 0x0E, 0, 0xD1, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}, true},
        {KEST_SMART_CMD_READ_LOG, {0x85, 8, 0x0E, 0, 0xD5, 0, 1, 0, 6, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}, true},
        {KEST_SMART_CMD_CHECK_POWER_MODE, {0x85, 6, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE5, 0}, false},
        {KEST_SMART_CMD_STANDBY, {0x85, 6, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0}, false},
        {KEST_SMART_CMD_IDENTIFY, {0x85, 8, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, true},
        {KEST_SMART_CMD_IDENTIFY_PACKET, {0x85, 8, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        g_requests.clear();
        char data[512];
        // Filled with 0x5A so the check after the call can tell a zeroed page from a buffer left
        // alone. The fake writes nothing into data.
        std::memset(data, 0x5A, sizeof data);
        ASSERT_EQ(KESTSmartSatCommand(3, c.cmd, data), 0);
        ASSERT_EQ(g_requests.size(), 1u);
        const Request &r = g_requests[0];
        EXPECT_EQ(r.request, static_cast<unsigned long>(SG_IO));
        EXPECT_EQ(r.cdb, c.cdb);
        // Header fields shared by every SAT command: interface 'S', a 32-byte sense buffer and a
        // 20000 ms timeout.
        EXPECT_EQ(r.sg.interface_id, 'S');
        EXPECT_EQ(r.sg.mx_sb_len, 32);
        EXPECT_EQ(r.sg.timeout, 20000u);
        if (c.dataIn) {
            EXPECT_EQ(r.sg.dxfer_direction, SG_DXFER_FROM_DEV);
            EXPECT_EQ(r.sg.dxfer_len, 512u);
            EXPECT_EQ(r.sg.dxferp, data);
            EXPECT_EQ(data[100], 0) << "the page is zeroed before the request";
        } else {
            EXPECT_EQ(r.sg.dxfer_direction, SG_DXFER_NONE);
            EXPECT_EQ(data[100], 0x5A) << "a non-data command leaves the buffer alone";
        }
    }
}

TEST_F(SmartBackend, SatPowerModeComesFromTheSenseDescriptor) {
    // Puts 0x80 at sense byte 13 and reports 22 sense bytes written. The power mode is then read
    // from that byte.
    g_answer = [](unsigned long, void *arg) {
        auto *io = static_cast<sg_io_hdr_t *>(arg);
        io->sbp[13] = 0x80;
        io->sb_len_wr = 22;
        return 0;
    };
    char mode[1] = {0};
    ASSERT_EQ(KESTSmartSatCommand(3, KEST_SMART_CMD_CHECK_POWER_MODE, mode), 0);
    EXPECT_EQ(static_cast<unsigned char>(mode[0]), 0x80);

    // No sense data: the byte is left as it was.
    g_answer = [](unsigned long, void *) { return 0; };
    // This answer writes no sense length, and the byte set here must survive the call.
    mode[0] = 0x11;
    ASSERT_EQ(KESTSmartSatCommand(3, KEST_SMART_CMD_CHECK_POWER_MODE, mode), 0);
    EXPECT_EQ(mode[0], 0x11);
}

TEST_F(SmartBackend, SatProbeUnknownAndFailure) {
    char data[512];
    // The SAT probe succeeds without any ioctl. IDLE and 77 are refused without one too. Only
    // READ_VALUES reaches the failing answer.
    EXPECT_EQ(KESTSmartSatCommand(3, KEST_SMART_CMD_PROBE, data), 0);
    EXPECT_EQ(KESTSmartSatCommand(3, KEST_SMART_CMD_IDLE, data), -1);
    EXPECT_EQ(KESTSmartSatCommand(3, 77, data), -1);
    EXPECT_TRUE(g_requests.empty());
    g_answer = [](unsigned long, void *) { return -1; };
    EXPECT_EQ(KESTSmartSatCommand(3, KEST_SMART_CMD_READ_VALUES, data), -1);
}

// Marvell: the 548-byte block {in-length, out-length, command area}.
TEST_F(SmartBackend, MarvellCommandBlocks) {
    // The same header bytes as ATA, plus IDLE, which this back end accepts. IDLE's count is not
    // fixed but comes from the caller's first data byte.
    struct {
        KEST_SMART_CMD cmd;
        unsigned char command, lbaLow, feature, count;
    } cases[] = {
        {KEST_SMART_CMD_ENABLE, 0xB0, 1, 0xD8, 0},
        {KEST_SMART_CMD_READ_VALUES, 0xB0, 0, 0xD0, 1},
        {KEST_SMART_CMD_READ_THRESHOLDS, 0xB0, 1, 0xD1, 1},
        {KEST_SMART_CMD_READ_LOG, 0xB0, 6, 0xD5, 1},
        {KEST_SMART_CMD_CHECK_POWER_MODE, 0xE5, 0, 0, 0},
        {KEST_SMART_CMD_IDLE, 0xE3, 0, 0, 0x24},  // the caller's timer byte
        {KEST_SMART_CMD_STANDBY, 0xE0, 0, 0, 0},
        {KEST_SMART_CMD_IDENTIFY, 0xEC, 0, 0, 1},
        {KEST_SMART_CMD_IDENTIFY_PACKET, 0xA1, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        g_requests.clear();
        // Only data[0] is 0x24. IDLE copies it into the count, and every other command ignores it.
        char data[512] = {0x24};
        ASSERT_EQ(KESTSmartMarvellCommand(3, c.cmd, data), 0);
        ASSERT_EQ(g_requests.size(), 1u);
        const Request &r = g_requests[0];
        EXPECT_EQ(r.request, static_cast<unsigned long>(SCSI_IOCTL_SEND_COMMAND));
        // The block is 548 = 8 + 540 bytes. Bytes 0–1 and 4–5 hold 540 little-endian (0x1C, 0x02).
        // The command area at offset 8 holds 0x0C at 0, 0x06 at 4, then command, LBA low, feature
        // and count at 6 to 9.
        Bytes want(548, 0);
        want[0] = 540 & 0xFF;
        want[1] = 540 >> 8;
        want[4] = 540 & 0xFF;
        want[5] = 540 >> 8;
        want[8 + 0] = 0x0C;
        want[8 + 4] = 0x06;
        want[8 + 6] = c.command;
        want[8 + 7] = c.lbaLow;
        want[8 + 8] = c.feature;
        want[8 + 9] = c.count;
        EXPECT_EQ(r.bytes, want);
    }
}

TEST_F(SmartBackend, MarvellAnswersAndProbe) {
    const Bytes answer = page(9);
    // The answer page is read from 6 bytes into the command area, that is, byte 14 of the block.
    g_answer = [&](unsigned long, void *arg) {
        auto *area = static_cast<unsigned char *>(arg) + 8;
        std::memcpy(area + 6, answer.data(), 512);
        return 0;
    };
    unsigned char data[512] = {};
    ASSERT_EQ(KESTSmartMarvellCommand(3, KEST_SMART_CMD_IDENTIFY, reinterpret_cast<char *>(data)), 0);
    EXPECT_EQ(Bytes(data, data + 512), answer);

    // For the power mode, the byte comes back in the count position of the command area.
    g_answer = [](unsigned long, void *arg) {
        static_cast<unsigned char *>(arg)[8 + 9] = 0x80;
        return 0;
    };
    char mode[1] = {0};
    ASSERT_EQ(KESTSmartMarvellCommand(3, KEST_SMART_CMD_CHECK_POWER_MODE, mode), 0);
    EXPECT_EQ(static_cast<unsigned char>(mode[0]), 0x80);

    g_requests.clear();
    g_answer = [](unsigned long, void *) {
        errno = EINVAL;
        return -1;
    };
    // As with ATA, the Marvell probe passes a null argument and treats EINVAL as present. EIO
    // fails both the probe and a data command.
    EXPECT_EQ(KESTSmartMarvellCommand(3, KEST_SMART_CMD_PROBE, nullptr), 0);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_TRUE(g_requests[0].nullArg);
    g_answer = [](unsigned long, void *) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(KESTSmartMarvellCommand(3, KEST_SMART_CMD_PROBE, nullptr), -1);
    EXPECT_EQ(KESTSmartMarvellCommand(3, KEST_SMART_CMD_READ_VALUES, reinterpret_cast<char *>(data)), -1);
}

TEST_F(SmartBackend, SasStubFailsEveryCommandWithoutARequest) {
    char data[512];
    // None of these command values reaches the device: each returns -1 with no request recorded.
    for (int cmd : {0, 1, 7, 9, 10, 11, 15, 18, 19, 20}) EXPECT_EQ(sas_command_interface(3, cmd, data), -1);
    EXPECT_TRUE(g_requests.empty());
}

// --- pages and attributes ---

KEST_SMART_ATTRIBUTE attribute(uint8_t id, std::initializer_list<uint8_t> raw, uint8_t value = 100,
                               uint8_t worst = 90, uint8_t reserved = 0) {
    // Raw bytes are filled from the list in order, low byte first. The lists used here hold at
    // most 6 bytes, and the value and worst bytes default to 100 and 90.
    KEST_SMART_ATTRIBUTE a{};
    a.id = id;
    a.value = value;
    a.worst = worst;
    a.reserved = reserved;
    int i = 0;
    for (uint8_t b : raw) a.raw[i++] = b;
    return a;
}

TEST(SmartAttributes, TemperatureFromAttribute194ElseAirflow190) {
    KEST_SMART_VALUES v{};
    // An empty table has no temperature. Attribute 190 alone feeds only the airflow reading (its
    // raw byte 0, 33). Once 194 is present, its raw byte 0 wins.
    EXPECT_EQ(SmartTemperatureGet(&v), -1);
    EXPECT_EQ(SmartAirflowTemperatureGet(&v), -1);
    v.attributes[3] = attribute(190, {33, 20, 40});
    EXPECT_EQ(SmartTemperatureGet(&v), -1);
    EXPECT_EQ(SmartAirflowTemperatureGet(&v), 33);
    v.attributes[29] = attribute(194, {41, 0, 0, 0, 18, 0});  // last slot; upper bytes are min/max
    EXPECT_EQ(SmartTemperatureGet(&v), 41);
    EXPECT_EQ(SmartTemperatureGet(nullptr), -1);
}

TEST(SmartAttributes, RawValueParse) {
    char text[32];
    // Raw bytes read little-endian give 0x010000002710 = 2^40 + 10000 = 1099511637776.
    auto hours = attribute(9, {0x10, 0x27, 0, 0, 0, 0x01});
    EXPECT_EQ(SmartAttribRawValueParse(text, sizeof text, &hours), 0x010000002710LL);
    EXPECT_STREQ(text, "1099511637776");
    auto temp = attribute(194, {45, 1, 2, 3, 4, 5});
    // For 194 only raw byte 0 counts, so 45 comes back although bytes 1 to 5 are set.
    EXPECT_EQ(SmartAttribRawValueParse(text, sizeof text, &temp), 45);
    EXPECT_STREQ(text, "45");
    // The text is cut at its buffer.
    char small[4];
    // A 4-byte buffer keeps three digits and its terminator, yet the full value is still returned.
    EXPECT_EQ(SmartAttribRawValueParse(small, sizeof small, &hours), 0x010000002710LL);
    EXPECT_STREQ(small, "109");
    EXPECT_EQ(SmartAttribRawValueParse(nullptr, 8, &hours), -1);
    EXPECT_EQ(SmartAttribRawValueParse(text, sizeof text, nullptr), -1);
}

TEST(SmartAttributes, RawValueFormatTemplates) {
    // Worked values: with raw bytes 1 to 6, worst 0x5A and value 0x64, "raw64" gives
    // 0x0605040302015A64. Attribute 5 with raw 34 12 FF FF keeps 0x1234 = 4660. Attribute 9 with
    // raw 1 0 0 0 7 drops the 7 in byte 4 and gives 1. An empty format gives the plain 48 raw
    // bits.
    struct {
        KEST_SMART_ATTRIBUTE attr;
        const char *format;
        long long value;
        const char *text;
    } cases[] = {
        // "543210": the 48 raw bits.
        {attribute(1, {1, 2, 3, 4, 5, 6}), "", 0x060504030201LL, "6618611909121"},
        // "543210wv": raw, then worst, then value.
        {attribute(1, {1, 2, 3, 4, 5, 6}, 0x64, 0x5A), "raw64", 0x0605040302015A64LL, "433757350076176996"},
        {attribute(1, {1, 2, 3, 4, 5, 6}, 0x64, 0x5A), "hex64", 0x0605040302015A64LL, "433757350076176996"},
        // "r543210": the reserved byte on top.
        {attribute(1, {1, 2, 3, 4, 5, 6}, 100, 90, 0x07), "msec24hour32", 0x07060504030201LL, "1976943448883713"},
        // Counters keep their low 16 bits, power-on hours their low 32.
        {attribute(5, {0x34, 0x12, 0xFF, 0xFF, 0, 0}), "raw48", 0x1234, "4660"},
        {attribute(196, {1, 0, 1, 0, 0, 0}), "raw48", 1, "1"},
        {attribute(3, {0xFF, 0xFF, 1, 0, 0, 0}), "raw48", 0xFFFF, "65535"},
        {attribute(9, {1, 0, 0, 0, 7, 0}), "raw48", 1, "1"},
        {attribute(194, {38, 0, 12, 0, 50, 0}), "raw64", 38, "38"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.attr.id) << " " << c.format);
        char text[32] = {};
        EXPECT_EQ(SmartAttribRawValueFormat(text, sizeof text, &c.attr, c.format), c.value);
        EXPECT_STREQ(text, c.text);
    }
    char text[8];
    auto a = attribute(1, {});
    // A null format is refused with -1.
    EXPECT_EQ(SmartAttribRawValueFormat(text, sizeof text, &a, nullptr), -1);
}

// The checksum is the byte sum modulo 256. 0x10 + 0xF5 + 0x01 = 0x106 gives 0x06, and replacing
// the last byte with 0xFB makes the sum 0x200, so the checksum becomes 0.
TEST(SmartPages, ChecksumSwapAndEndianness) {
    unsigned char p[512] = {};
    EXPECT_EQ(SmartChecksum(p), 0);
    p[0] = 0x10;
    p[200] = 0xF5;
    p[511] = 0x01;
    EXPECT_EQ(SmartChecksum(p), 0x06);
    p[511] = static_cast<unsigned char>(0x100 - 0x05);
    EXPECT_EQ(SmartChecksum(p), 0);

    unsigned char w[2] = {0x12, 0x34};
    SmartSwapBytes(w);
    EXPECT_EQ(w[0], 0x34);
    EXPECT_EQ(w[1], 0x12);
    // The test expects a little-endian host.
    EXPECT_EQ(SmartIsBigEndian(), 0);
}

// --- identify strings and the SAS forms, with a recorded back end ---

Bytes g_identify;
// How many calls fail before identify_backend starts answering. g_commands records which commands
// were asked, in order.
int g_identifyFailures = 0;
std::vector<int> g_commands;

// Serves the same g_identify page whatever command is asked, so only g_commands shows which one
// was sent.
int identify_backend(int, KEST_SMART_CMD cmd, char *data) {
    g_commands.push_back(cmd);
    if (g_identifyFailures > 0) {
        --g_identifyFailures;
        return -1;
    }
    std::memcpy(data, g_identify.data(), 512);
    return 0;
}

// An identify page with the serial and firmware written as the drive does:
// byte-swapped words.
Bytes identify_page(const char *serial20, const char *firmware8, bool signature, bool goodChecksum) {
    // The serial goes into bytes 20–39 and the firmware into bytes 46–53, each pair swapped by i ^
    // 1: character 0 lands at byte 21, character 1 at byte 20. With the signature, 0xA5 goes at
    // byte 510 and byte 511 makes the whole sum 0 modulo 256, or 1 when the checksum is meant to
    // be bad.
    Bytes p(512, 0);
    for (int i = 0; i < 20; ++i) p[20 + (i ^ 1)] = static_cast<unsigned char>(serial20[i]);
    for (int i = 0; i < 8; ++i) p[46 + (i ^ 1)] = static_cast<unsigned char>(firmware8[i]);
    if (signature) {
        p[510] = 0xA5;
        unsigned char sum = 0;
        for (int i = 0; i < 511; ++i) sum = static_cast<unsigned char>(sum + p[i]);
        p[511] = static_cast<unsigned char>(-sum + (goodChecksum ? 0 : 1));
    }
    return p;
}

class SmartIdentify : public ::testing::Test {
protected:
    void SetUp() override {
        g_commands.clear();
        g_identifyFailures = 0;
    }
    // Runs firm_and_serial_read against the recorded back end on descriptor 3.
    int read(char *fw, int cbFw, char *serial, int cbSerial) {
        return kest::smart::firm_and_serial_read(identify_backend, 3, fw, cbFw, serial, cbSerial);
    }
};

TEST_F(SmartIdentify, SerialAndFirmwareAreUnswappedAndTrimmed) {
    // Leading and trailing spaces are trimmed, and a single IDENTIFY is enough when it succeeds.
    g_identify = identify_page("   WD-WCC4E1234567  ", "82.00A82", false, false);
    char fw[16], serial[32];
    ASSERT_EQ(read(fw, sizeof fw, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "WD-WCC4E1234567");
    EXPECT_STREQ(fw, "82.00A82");
    EXPECT_EQ(g_commands, (std::vector<int>{KEST_SMART_CMD_IDENTIFY}));
}

TEST_F(SmartIdentify, ChecksumCountsOnlyWithTheSignature) {
    char fw[16], serial[32];
    g_identify = identify_page("S1                  ", "FW      ", false, false);
    // Without the 0xA5 signature the page is accepted whatever its sum. With the signature, a sum
    // off by one gives -1.
    g_identify[300] = 0x77;  // no signature: any sum is accepted
    EXPECT_EQ(read(fw, sizeof fw, serial, sizeof serial), 0);
    g_identify = identify_page("SERIAL0123456789ABCD", "FIRMWARE", true, true);
    EXPECT_EQ(read(fw, sizeof fw, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "SERIAL0123456789ABCD");
    g_identify = identify_page("SERIAL0123456789ABCD", "FIRMWARE", true, false);
    EXPECT_EQ(read(fw, sizeof fw, serial, sizeof serial), -1);
}

TEST_F(SmartIdentify, FallsBackToIdentifyPacketAndFailsWhenBothFail) {
    char fw[16], serial[32];
    g_identify = identify_page("ATAPI-SERIAL        ", "1.00    ", false, false);
    // One failure makes the read fall back to IDENTIFY_PACKET and succeed. Two failures fail the
    // read.
    g_identifyFailures = 1;
    ASSERT_EQ(read(fw, sizeof fw, serial, sizeof serial), 0);
    EXPECT_EQ(g_commands, (std::vector<int>{KEST_SMART_CMD_IDENTIFY, KEST_SMART_CMD_IDENTIFY_PACKET}));
    EXPECT_STREQ(serial, "ATAPI-SERIAL");
    EXPECT_STREQ(fw, "1.00");
    g_identifyFailures = 2;
    EXPECT_EQ(read(fw, sizeof fw, serial, sizeof serial), -1);
}

TEST_F(SmartIdentify, TextsAreCutAtTheirBuffers) {
    // The smallest buffers the call accepts keep their terminator.
    g_identify = identify_page("ABCDEFGHIJKLMNOPQRST", "12345678", false, false);
    // 9 and 21 bytes hold the full 8 and 20 characters. 8 and 20 bytes lose the last character to
    // the terminator.
    char fw[9] = {}, serial[21] = {};
    char fw8[8];
    char serial20[20];
    ASSERT_EQ(read(fw, sizeof fw, serial, sizeof serial), 0);
    EXPECT_STREQ(fw, "12345678");
    EXPECT_STREQ(serial, "ABCDEFGHIJKLMNOPQRST");
    ASSERT_EQ(read(fw8, sizeof fw8, serial20, sizeof serial20), 0);
    EXPECT_STREQ(fw8, "1234567");
    EXPECT_STREQ(serial20, "ABCDEFGHIJKLMNOPQRS");
}

// The SAS forms, driven through a recorded SCSI back end.
struct ScsiBackend {
    // Pages served to mode-sense and inquiry calls. A mode select keeps its first 64 bytes in
    // selected. failOn names the one command value that returns -1.
    Bytes current = Bytes(512, 0), changeable = Bytes(512, 0), selected;
    Bytes serialPage = Bytes(512, 0), inquiry = Bytes(512, 0);
    std::vector<int> commands;
    int failOn = -1;
};
ScsiBackend g_scsi;

// Records each command value and then dispatches on it. Any value not listed fails.
int scsi_backend(int, KEST_SMART_CMD cmd, char *data) {
    g_scsi.commands.push_back(cmd);
    if (cmd == g_scsi.failOn) return -1;
    switch (cmd) {
    case KEST_SMART_SAS_MODE_SENSE_CURRENT: std::memcpy(data, g_scsi.current.data(), 512); break;
    case KEST_SMART_SAS_MODE_SENSE_CHANGABLE: std::memcpy(data, g_scsi.changeable.data(), 512); break;
    case KEST_SMART_SAS_MODE_SELECT: g_scsi.selected.assign(data, data + 64); break;
    case KEST_SMART_SAS_INQUIRY_SERIAL: std::memcpy(data, g_scsi.serialPage.data(), 512); break;
    case KEST_SMART_SAS_INQUIRY: std::memcpy(data, g_scsi.inquiry.data(), 512); break;
    default: return -1;
    }
    return 0;
}

TEST(SmartScsi, EnableSelectsTheExceptionsPage) {
    g_scsi = {};
    auto &cur = g_scsi.current;
    cur[0] = 0x1F;
    cur[2] = 0x90;  // bit 4 must be cleared in what is selected
    cur[3] = 8;     // one block descriptor
    // The page starts at 12: a 4-byte header plus the 8-byte block descriptor length given in byte
    // 3.
    const int p = 12;
    cur[p + 0] = 0x1C;
    cur[p + 1] = 0x0A;
    cur[p + 2] = 0x08;
    for (int i = 3; i <= 11; ++i) cur[p + i] = static_cast<unsigned char>(0xA0 + i);
    // Only bytes 3 and 11 and the flag byte are changeable.
    g_scsi.changeable[p + 3] = 0x0F;
    g_scsi.changeable[p + 11] = 0xFF;
    ASSERT_EQ(kest::smart::scsi_enable(scsi_backend, 3), 0);
    // The sequence 19, 20, 18 is checked. The selected 64 bytes are the current ones, except
    // header byte 2 (0x90 becomes 0x80), page byte 2 (0x08 becomes 0x10) and the changeable bytes
    // 3 and 11, which become 6 and 1.
    EXPECT_EQ(g_scsi.commands, (std::vector<int>{19, 20, 18}));
    Bytes want(cur.begin(), cur.begin() + 64);
    want[2] = 0x80;
    want[p + 2] = 0x10;
    want[p + 3] = 6;
    want[p + 11] = 1;  // bytes 4 to 10 are not changeable: kept
    EXPECT_EQ(g_scsi.selected, want);

    // A changeable flag byte takes the current exception-warning bit.
    g_scsi.commands.clear();
    // With the flag byte fully changeable, a current 0x18 is selected as 0x10.
    g_scsi.changeable[p + 2] = 0xFF;
    cur[p + 2] = 0x18;
    ASSERT_EQ(kest::smart::scsi_enable(scsi_backend, 3), 0);
    EXPECT_EQ(g_scsi.selected[p + 2], 0x10);
}

TEST(SmartScsi, EnableFailures) {
    // Any of the three calls failing fails the enable.
    for (int failing : {19, 20, 18}) {
        g_scsi = {};
        g_scsi.failOn = failing;
        EXPECT_EQ(kest::smart::scsi_enable(scsi_backend, 3), -1) << failing;
    }
    // Block descriptors that push the page past the copied data.
    g_scsi = {};
    // A descriptor length of 200 puts the page at byte 204. The enable fails after the two senses
    // and before any select.
    g_scsi.current[3] = 200;
    EXPECT_EQ(kest::smart::scsi_enable(scsi_backend, 3), -1);
    EXPECT_EQ(g_scsi.commands, (std::vector<int>{19, 20}));
}

TEST(SmartScsi, SerialAndRevisionFromInquiryPages) {
    g_scsi = {};
    const char serial[] = "Z1Z0ABCD";
    // Byte 3 of the serial page gives the serial's length, and the serial starts at byte 4.
    g_scsi.serialPage[3] = sizeof serial - 1;
    std::memcpy(&g_scsi.serialPage[4], serial, sizeof serial - 1);
    // Only four bytes from offset 32 of the inquiry page are taken, so "A00BXYZ" yields "A00B".
    std::memcpy(&g_scsi.inquiry[32], "A00BXYZ", 7);
    char fw[16], sn[32];
    ASSERT_EQ(kest::smart::sas_firm_and_serial(scsi_backend, 3, fw, sizeof fw, sn, sizeof sn), 0);
    EXPECT_STREQ(sn, "Z1Z0ABCD");
    EXPECT_STREQ(fw, "A00B");
    // Command 11 is called first, then 10. When 10 fails, the whole read fails.
    EXPECT_EQ(g_scsi.commands, (std::vector<int>{11, 10}));
    g_scsi.failOn = 10;
    EXPECT_EQ(kest::smart::sas_firm_and_serial(scsi_backend, 3, fw, sizeof fw, sn, sizeof sn), -1);
}

}  // namespace
