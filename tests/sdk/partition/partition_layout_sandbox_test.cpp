// Partition layouts: one partition as the appliance's sfdisk lists it, and the
// known layout a disk carries. The tool and the model file sit at fixed
// paths, so everything runs in the sandbox with a stand-in sfdisk.
#include <syslog.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestpartition.h"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;

namespace {

class PartitionTest : public SandboxTest {
protected:
    // The stand-in answers each -N<n> with the line given for n (none: no
    // output, as for a missing partition).
    void sfdisk(const std::vector<std::string> &lines) {
        std::string script = "case \"$3\" in\n";
        for (size_t i = 0; i < lines.size(); ++i) {
            script += "-N" + std::to_string(i + 1) + ") printf '%s\\n' '" + lines[i] + "';;\n";
        }
        script += "esac\n";
        StandIn s;
        s.script = script;
        sb().standin("/sbin/sfdisk", s);
    }
    // Writes the whole file, so any earlier setting in it is replaced rather than merged.
    void builtin_storage(const char *value) {
        sb().write("/etc.defaults/kestinfo.conf", std::string("support_buildin_storage=\"") + value + "\"\n");
    }
    // RCPartitionConfigs in the sandbox: the size, start and id, and the
    // error code it left over one no case sets.
    struct Answer {
        long long size;
        unsigned long long start;
        int id;
        int code;
    };
    // Set before every call. A failure path that leaves the error code alone then reports 0x7F00,
    // and the expected code checks catch it.
    static constexpr int kStale = 0x7F00;
    Answer query(int n, const std::string &disk) {
        // The closure's values reach the test only through the file /tmp/answer. Its field order
        // must match the sscanf format below.
        auto r = sb().call([&] {
            unsigned long long start = 0;
            int id = 0;
            KLIBCErrorSet(kStale);
            long long size = RCPartitionConfigs(n, disk.c_str(), &start, &id);
            std::ofstream("/tmp/answer") << size << " " << start << " " << id << " " << KLIBCErrorGet();
            return 0;
        });
        EXPECT_TRUE(r.exited);
        // Zero-initialised, so a field sscanf cannot read stays 0 instead of garbage.
        Answer a{};
        std::sscanf(sb().read("/tmp/answer").c_str(), "%lld %llu %d %d", &a.size, &a.start, &a.id, &a.code);
        return a;
    }
};

// Each line is fed as partition 1 of sda. Take "/dev/sda1 * 256 4980735 4980480 83 Linux": the "*"
// is skipped, which leaves start 256, size 4980480 and id 0x83. That id is read as hex, so "fd"
// gives 0xfd.
TEST_F(PartitionTest, ReadsStartSizeAndIdOfTheListedLine) {
    struct {
        std::string line;
        long long size;
        unsigned long long start;
        int id;
    } cases[] = {
        {"/dev/sda1            63    273104     273042  83  Linux", 273042, 63, 0x83},
        {"/dev/sda1\t256\t4980735\t4980480\tfd\tLinux raid autodetect", 4980480, 256, 0xfd},
        // A bootable partition's "*" column is not its start.
        {"/dev/sda1   *       256   4980735    4980480  83  Linux", 4980480, 256, 0x83},
        {"/dev/sda2       4980736   9175039    4194304  82  Linux swap", 4194304, 4980736, 0x82},
        // Ends right after the id: not the tool's line.
        {"/dev/sda1            63    273104     273042  83", -1, 0, 0},
        {"/dev/sda1            63    273104     273042", -1, 0, 0},
        {"Disk /dev/sda: 243201 cylinders, 255 heads", -1, 0, 0},
        {"/dev/sda1   *", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sfdisk({c.line});
        const Answer a = query(1, "sda");
        EXPECT_EQ(a.size, c.size);
        // A non-negative expected size marks a line that should parse. Every other row must fail
        // with code 0x4000.
        if (c.size >= 0) {
            EXPECT_EQ(a.start, c.start);
            EXPECT_EQ(a.id, c.id);
        } else {
            EXPECT_EQ(a.code, 0x4000) << "a line that is no partition's";
        }
    }
}

// The device becomes "/dev/<name>" unless it already starts with "/dev/". The recorded argv below
// show each name arriving as one argument.
TEST_F(PartitionTest, CommandLineCarriesTheWholeDeviceNameAsOneWord) {
    sfdisk({"/dev/x1 63 100 38 83 Linux"});
    EXPECT_EQ(query(1, "/dev/sda").size, 38);
    EXPECT_EQ(query(1, "sdb").size, 38);
    // Longer than the tool's old 63-character command line allowed, and with
    // characters the shell would act on.
    const std::string odd = "disk/by-id/ata-VENDOR_MODEL_1234567890-part $(touch /tmp/x)'q";
    EXPECT_EQ(query(1, odd).size, 38);
    // If the name had been run through a shell, the embedded $(touch /tmp/x) would have created
    // the file.
    EXPECT_FALSE(sb().exists("/tmp/x"));
    auto calls = sb().calls("/sbin/sfdisk");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/sbin/sfdisk", "-l", "-uS", "-N1", "/dev/sda"}));
    EXPECT_EQ(calls[1].argv.back(), "/dev/sdb");
    EXPECT_EQ(calls[2].argv.back(), "/dev/" + odd);
}

TEST_F(PartitionTest, BadArgumentsRunNothing) {
    sfdisk({"/dev/sda1 63 100 38 83 Linux"});
    for (const Answer &a : {query(0, "sda"), query(1, "/dev/")}) {
        EXPECT_EQ(a.size, -1);
        EXPECT_EQ(a.code, 0x0D00);
    }
    auto r = sb().call([] {
        unsigned long long start;
        int id;
        REQUIRE(RCPartitionConfigs(1, nullptr, &start, &id) == -1 && KLIBCErrorGet() == 0x0D00);
        // Resets the code so the second check cannot pass on the code left by the first call.
        KLIBCErrorSet(kStale);
        REQUIRE(RCPartitionConfigs(1, "sda", nullptr, &id) == -1 && KLIBCErrorGet() == 0x0D00);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().calls("/sbin/sfdisk").empty());
}

// A tool that exits 1 and writes only to stderr gives empty output. That empty output is reported
// as code 0x2000.
TEST_F(PartitionTest, NoToolOutputIsAFailure) {
    StandIn silent;
    silent.exit_code = 1;
    silent.err = "sfdisk: no such partition\n";
    sb().standin("/sbin/sfdisk", silent);
    const Answer a = query(3, "sda");
    EXPECT_EQ(a.size, -1);
    EXPECT_EQ(a.code, 0x2000) << "no such partition";
}

// Swap starts at 4980736 = 256 + 4980480, right where the system partition ends. The table rows
// keep the same rule.
const char *kV7p1 = "/dev/sda1 256 4980735 4980480 83 Linux";
const char *kV7p2 = "/dev/sda2 4980736 9175039 4194304 82 Linux swap";

// Returns 1 when /dev/sda matches a known layout of the given kind, and writes that layout's
// version through a non-null pointer.
int check(int kind, int *version) { return KESTPartitionCheckLayout("/dev/sda", kind, version); }

// Ids 83/82 match only kind 0. Turning built-in storage on makes the same disk match no layout.
TEST_F(PartitionTest, Version7PlainDiskWithoutBuiltInStorage) {
    builtin_storage("no");
    sfdisk({kV7p1, kV7p2});
    auto r = sb().call([] {
        int version = -1;
        REQUIRE(check(0, &version) == 1);
        REQUIRE(version == 7);
        REQUIRE(check(0, nullptr) == 1);
        REQUIRE(check(1, &version) == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    builtin_storage("yes");
    EXPECT_EQ(sb().call([] { return check(0, nullptr); }).value, 0);
}

// Both partitions carry id fd, so this disk matches only kind 1, as version 6.
TEST_F(PartitionTest, RaidMemberIdsMatchKindOneOnly) {
    builtin_storage("no");
    sfdisk({"/dev/sda1 63 4980149 4980087 fd Linux raid autodetect",
            "/dev/sda2 4980150 9173114 4192965 fd Linux raid autodetect"});
    auto r = sb().call([] {
        int version = -1;
        REQUIRE(check(1, &version) == 1);
        REQUIRE(version == 6);
        REQUIRE(check(0, &version) == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

// With built-in storage the system partition is 2097152 sectors at 256, and swap follows at
// 2097408. The version is still 7.
TEST_F(PartitionTest, BuiltInStorageLayout) {
    builtin_storage("yes");
    sfdisk({"/dev/sda1 256 2097407 2097152 83 Linux", "/dev/sda2 2097408 5243135 3145728 82 Linux swap"});
    auto r = sb().call([] {
        int version = -1;
        REQUIRE(check(0, &version) == 1);
        REQUIRE(version == 7);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Only "yes" exactly selects it.
    builtin_storage("yes2");
    EXPECT_EQ(sb().call([] { return check(0, nullptr); }).value, 0);
}

// A partial disk returns 0 and leaves the version at its old 42. It also logs at debug level which
// partition was missing.
TEST_F(PartitionTest, UnknownOrPartialDisksAreOfNoLayout) {
    builtin_storage("no");
    sfdisk({kV7p1});  // one partition only
    auto r = sb().call([] {
        int version = 42;
        REQUIRE(check(0, &version) == 0);
        REQUIRE(version == 42);
        REQUIRE(KESTPartitionCheckLayout(nullptr, 0, &version) == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    bool logged = false;
    for (const auto &l : sb().syslog()) {
        if (l.priority == LOG_DEBUG && l.text.find("/dev/sda: dont contain partition [2]") != std::string::npos)
            logged = true;
    }
    EXPECT_TRUE(logged);

    // Size one sector off.
    sfdisk({kV7p1, "/dev/sda2 4980736 9175038 4194303 82 Linux swap"});
    EXPECT_EQ(sb().call([] { return check(0, nullptr); }).value, 0);
}

// Version 0 with kind 0 picks the same index as version 7 (5 without built-in storage, 10 with
// it). Versions 3 and 4, and version 6 with built-in storage, give -1.
TEST_F(PartitionTest, LayoutIndexByVersionKindAndBuiltInStorage) {
    struct {
        const char *builtin;
        int version, kind, index;
    } cases[] = {
        {"no", 0, 0, 5},  {"yes", 0, 0, 10}, {"no", 7, 0, 5}, {"no", 7, 1, 9}, {"no", 1, 0, 0},
        {"no", 1, 1, 6},  {"no", 6, 1, 8},   {"no", 3, 1, -1}, {"no", 4, 0, -1}, {"yes", 6, 0, -1},
        {"no", 5, 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.builtin << " " << c.version << " " << c.kind);
        builtin_storage(c.builtin);
        const int version = c.version, kind = c.kind;
        // The closure captures by value because it runs inside the sandbox call, not in this
        // loop's scope.
        EXPECT_EQ(sb().call([=] { return KESTPartitionLayoutIndexGet(version, kind); }).value, c.index);
    }
}

}  // namespace
