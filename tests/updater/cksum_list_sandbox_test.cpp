// Verification of checksum lists built with real CRCs of real files, against
// the appliance's "cksum -o 3" (a stand-in over the host's cksum).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "cksum_fixture.hpp"
#include "cksum_standin.hpp"
#include "sandbox_fixture.hpp"
#include "testsupport.hpp"
#include "updt.h"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;
using namespace kest::updt::testing;

namespace {

std::string bytes(std::size_t n, unsigned seed) { return kest::testing::pseudo_random_bytes(n, seed); }

class CksumList : public SandboxTest {
protected:
    // Installs the /usr/bin/cksum whose runs cksum_calls later reads back.
    void prepare_sandbox() override {
        appliance_cksum(sb());
    }

    // The list is written as checksum.kest in dir; require_totals 1 makes a missing #Kestcksum
    // line a mismatch.
    int verify(const std::string &list, int require_totals, const std::string &dir = "/data") {
        sb().write(dir + "/checksum.kest", list);
        auto r = sb().call([&] { return KESTCksumListVerify(dir.c_str(), require_totals); });
        EXPECT_TRUE(r.exited);
        return r.value;
    }

    // The argument vectors the reference tool was run with.
    std::vector<std::vector<std::string>> cksum_calls() {
        std::vector<std::vector<std::string>> out;
        for (const auto &c : sb().calls("/usr/bin/cksum")) out.push_back(c.argv);
        return out;
    }

    // After verifying, no file in /tmp may start with "cksum".
    void no_reference_file_left() {
        for (const auto &name : sb().list("/tmp"))
            EXPECT_EQ(name.rfind("cksum", 0), std::string::npos) << name;
    }
};

}  // namespace

TEST_F(CksumList, AListOfRealFilesVerifiesWithAndWithoutTotals) {
    const std::string kernel = bytes(4096, 1), ramdisk = bytes(1000, 2);
    const std::string version = "buildnumber=\"3211\"\n", tiny = "abc";
    sb().write("/data/zImage", kernel);
    sb().write("/data/rd.gz", ramdisk);
    sb().write("/data/etc/VERSION", version);
    sb().write("/data/tiny", tiny);
    sb().write("/data/empty", "");
    // Sample offsets run from 0 up to 996, the last that leaves four bytes in the 1000-byte
    // ramdisk.
    std::string list = file_line("zImage", kernel, 17) + file_line("rd.gz", ramdisk, 996) +
                       file_line("etc/VERSION", version, 0) + file_line("tiny", tiny, 0) +
                       file_line("empty", "", 0);

    EXPECT_EQ(verify(list + totals_line(list), 1), 0);
    EXPECT_EQ(verify(list, 0), 0);
    // Nothing after a matching totals line is read.
    EXPECT_EQ(verify(list + totals_line(list) + "anything after the totals\n", 1), 0);

    auto calls = cksum_calls();
    // Three verifies of five files each give 15 runs, one per file; the first five follow the list
    // order.
    ASSERT_EQ(calls.size(), 15u);
    const std::vector<std::string> names = {"zImage", "rd.gz", "etc/VERSION", "tiny", "empty"};
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(calls[i], (std::vector<std::string>{"/usr/bin/cksum", "-o", "3", "/data/" + names[i]}));
    no_reference_file_left();
}

TEST_F(CksumList, SpecialFilesHaveFixedValuesAndRunNoTool) {
    // A FIFO, a block device, a character device and a symlink, each checked against fixed line
    // values and never passed to the tool.
    sb().mknod("/data/fifo", S_IFIFO | 0600, 0);
    sb().mknod("/data/loopdev", S_IFBLK | 0600, makedev(7, 250));
    sb().mknod("/data/nulldev", S_IFCHR | 0600, makedev(1, 3));
    sb().symlink("zImage-4.4", "/data/zImage");
    std::string list = fifo_line("fifo") + block_line("loopdev") + char_line("nulldev") +
                       link_line("zImage", "zImage-4.4", 3);
    EXPECT_EQ(verify(list + totals_line(list), 1), 0);
    EXPECT_TRUE(cksum_calls().empty());

    struct Case {
        const char *what;
        std::string line;
    };
    // Each line changes one field of a valid line; the block device with character-device values
    // fails too, so the file type is checked.
    for (const Case &c : {Case{"fifo sample", "0 0 fifo 51 1825\n"},
                          Case{"fifo size", "0 1 fifo 51 1824\n"},
                          Case{"device crc", "1 0 nulldev 130 1814\n"},
                          Case{"block as char", "0 0 loopdev 130 1814\n"},
                          Case{"link length", "0 9 zImage 13 3\n"},
                          Case{"link sample", "0 10 zImage 13 4\n"}}) {
        EXPECT_EQ(verify(c.line, 0), KEST_CKSUM_ERR_MISMATCH) << c.what;
    }
}

TEST_F(CksumList, EveryFailureHasItsCode) {
    const std::string a = bytes(600, 3), b = "0123456789";
    sb().write("/data/a", a);
    sb().write("/data/b", b);
    const std::string la = file_line("a", a, 100), lb = file_line("b", b, 2);
    const std::string good = la + lb;
    const std::string crc_b = std::to_string(posix_cksum(b));

    struct Case {
        const char *what;
        std::string list;
        int require;
        int want;
    };
    // In the first case the sample is '2'+'3'+'4'+'5' = 206, the bytes at offset 2 of
    // "0123456789", and the offset field is 2 + 10 = 12. Below the size (9 < 10) gives the offset
    // code; 40 reads past the 10-byte file.
    const Case cases[] = {
        {"blanks and tabs between fields", "  " + crc_b + "\t10  b \t 12\t" + std::to_string('2' + '3' + '4' + '5') + "\n", 0, 0},
        {"last line without line feed", la + lb.substr(0, lb.size() - 1), 0, 0},
        {"missing totals, required", good, 1, KEST_CKSUM_ERR_MISMATCH},
        {"only a totals line", "#Kestcksum 0 0 0\n", 0, KEST_CKSUM_ERR_MISMATCH},
        {"empty list", "", 0, KEST_CKSUM_ERR_MISMATCH},
        {"blank line between", la + "\n" + lb, 0, KEST_CKSUM_ERR_MISMATCH},
        {"blank line at the end", good + "\n", 0, KEST_CKSUM_ERR_MISMATCH},
        {"a plain comment", "# boot files\n" + good, 0, KEST_CKSUM_ERR_MISMATCH},
        {"totals that differ", good + "#Kestcksum 610 1 1\n", 0, KEST_CKSUM_ERR_MISMATCH},
        {"totals short of a number", good + "#Kestcksum 610\n", 0, KEST_CKSUM_ERR_MISMATCH},
        {"totals before a bad line end the reading", la + totals_line(la) + "garbage\n", 1, 0},
        {"wrong crc", "1" + lb, 0, KEST_CKSUM_ERR_MISMATCH},
        {"wrong size", crc_b + " 11 b 12 " + std::to_string('2' + '3' + '4' + '5') + "\n", 0, KEST_CKSUM_ERR_MISMATCH},
        {"wrong sample", crc_b + " 10 b 12 1\n", 0, KEST_CKSUM_ERR_MISMATCH},
        {"missing field", crc_b + " 10 b 12\n", 0, KEST_CKSUM_ERR_MISMATCH},
        {"crc of sixteen characters", "0000000" + crc_b + " 10 b 12 1\n", 0, KEST_CKSUM_ERR_MISMATCH},
        {"offset field below the size", crc_b + " 10 b 9 1\n", 0, KEST_CKSUM_ERR_OFFSET},
        {"offset far past the end", crc_b + " 10 b 40 1\n", 0, KLIB_ERR_READ_FAILED},
        {"listed file missing", good + "0 0 nothing 0 2767\n", 0, KLIB_ERR_STAT_FAILED},
        // A name stays inside the list's directory, even where the file it
        // reaches is the very one.
        {"name through the current directory", file_line("./b", b, 2), 0, 0},
        {"name climbing out", file_line("../outside/b", b, 2), 0, KEST_CKSUM_ERR_MISMATCH},
        {"name climbing out and back", file_line("sub/../b", b, 2), 0, KEST_CKSUM_ERR_MISMATCH},
        {"name ending in a climb", file_line("sub/..", b, 2), 0, KEST_CKSUM_ERR_MISMATCH},
        {"absolute name", file_line("/outside/b", b, 2), 0, KEST_CKSUM_ERR_MISMATCH},
        {"dots that are a name", file_line("..b", b, 2), 0, 0},
    };
    // The targets exist, so the climbing and absolute names fail on the name itself, not on a
    // missing file.
    sb().write("/outside/b", b);
    sb().write("/data/..b", b);
    sb().mkdir("/data/sub");
    for (const Case &c : cases) EXPECT_EQ(verify(c.list, c.require), c.want) << c.what;

    // A random sample offset (negative field), counted as written in the totals.
    sb().write("/data/same", std::string(5000, 'z'));
    // An offset field of -1 still samples four 'z' bytes, and the totals add the -1 as written.
    std::string neg = std::to_string(posix_cksum(std::string(5000, 'z'))) + " 5000 same -1 " +
                      std::to_string(4 * 'z') + "\n";
    EXPECT_EQ(verify(neg + "#Kestcksum 5000 -1 " + std::to_string(4 * 'z') + "\n", 1), 0);

    // With no list file the verifier returns the open error.
    sb().remove("/data/checksum.kest");
    auto r = sb().call([] { return KESTCksumListVerify("/data", 0); });
    EXPECT_EQ(r.value, KLIB_ERR_OPEN_FAILED);

    // A cksum that exits with 1 gives KLIB_ERR_SYSCALL, and no temporary file is left behind.
    StandIn broken;
    broken.exit_code = 1;
    sb().standin("/usr/bin/cksum", broken);
    EXPECT_EQ(verify(good, 0), KLIB_ERR_SYSCALL);
    no_reference_file_left();
}

TEST_F(CksumList, AHostileNameIsOnlyEverAFileName) {
    // Quotes, a semicolon, $(...) and backticks; none of the touch commands may run.
    const std::string name = "it's\"q\";touch${IFS}pwned;$(touch${IFS}pwned2)`touch${IFS}pwned3`";
    const std::string content = "payload!";
    sb().write("/data/" + name, content);
    EXPECT_EQ(verify(file_line(name, content, 1), 0), 0);
    auto calls = cksum_calls();
    // One run with the whole name in a single argument.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/usr/bin/cksum", "-o", "3", "/data/" + name}));
    for (const char *dir : {"/", "/data/", "/tmp/"})
        for (const char *f : {"pwned", "pwned2", "pwned3"})
            EXPECT_FALSE(sb().exists(std::string(dir) + f)) << dir << f;

    // Blanks separate fields, so a name with a space cannot be listed: the
    // line names "my" and fails; nothing is run for it.
    sb().write("/data/my file", content);
    std::string spaced = std::to_string(posix_cksum(content)) + " 8 my file 9 " +
                         std::to_string('a' + 'y' + 'l' + 'o') + "\n";
    EXPECT_NE(verify(spaced, 0), 0);
    EXPECT_EQ(cksum_calls().size(), 1u);
}

// A symlink at /tmp/cksum.tmp points at /etc/victim; verifying leaves the victim's content
// unchanged.
TEST_F(CksumList, APlantedReferenceFileIsNeitherWrittenNorBelieved) {
    const std::string content = "real kernel";
    sb().write("/data/zImage", content);
    sb().write("/etc/victim", "keep me\n");
    sb().symlink("/etc/victim", "/tmp/cksum.tmp");
    EXPECT_EQ(verify(file_line("zImage", content, 0), 0), 0);
    EXPECT_EQ(sb().read("/etc/victim"), "keep me\n");

    // Words planted for a forged file do not make it pass.
    sb().remove("/tmp/cksum.tmp");
    // The list claims CRC 1 and size 11, as do the words written to /tmp/cksum.tmp; a mismatch
    // shows those words were not used.
    sb().write("/tmp/cksum.tmp", "1 11 /data/zImage\n");
    EXPECT_EQ(verify("1 11 zImage 11 " + std::to_string('r' + 'e' + 'a' + 'l') + "\n", 0),
              KEST_CKSUM_ERR_MISMATCH);
}

TEST_F(CksumList, SumsBeyondAnyTotalsAreMalformed) {
    // A FIFO's offset field is not compared: only the sums grow with it.
    sb().mknod("/data/fifo", S_IFIFO | 0600, 0);
    // Each FIFO line adds 999999999999999 (about 1e15) to the offset sum.
    auto list_of = [](int n) {
        std::string list;
        for (int i = 0; i < n; ++i) list += "0 0 fifo 999999999999999 1824\n";
        return list;
    };
    EXPECT_EQ(verify(list_of(9000), 0), 0);
    // 9000 lines sum to 9.0e18, within signed 64 bits (about 9.22e18); 9300 lines reach 9.3e18,
    // past that limit, and the list is a mismatch.
    EXPECT_EQ(verify(list_of(9300), 0), KEST_CKSUM_ERR_MISMATCH);
}
