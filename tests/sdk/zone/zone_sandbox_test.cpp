// The appliance's time zone: installing a zone, reading it back, the clock
// file's UTC flag and the NTP daemon's configuration lines.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "kestcore.h"
#include "kestrewrite.hpp"
#include "kestzone.h"
#include "sandbox_fixture.hpp"
#include "kestrun.hpp"

using kest::appliance::log_matching;
using kest::appliance::RunResult;
using kest::appliance::SandboxTest;

namespace {

// The sandbox's zone tree. Names handed to KESTZoneSet are checked against files below it, and the
// log lines quote the joined path.
constexpr char kZoneDir[] = "/usr/share/zoneinfo/Timezone/";
// KESTZoneSet writes the zone's standard offset into this file as minutes west plus a newline.
constexpr char kKernelZone[] = "/run/kest-kernel-zone";
// The sandbox's shadow file is written with this content and mode 0600, so the tests can show that
// a zone name reaching it leaves both unchanged.
constexpr char kShadow[] = "root:$6$secret:19000:0:99999:7:::\n";

// Reads a file of the host, not of the sandbox, in binary. A missing file yields an empty string.
std::string host_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A compiled zone's POSIX text is the last line of its file.
std::string posix_text(const std::string &tzif) {
    // Dropping the final newline and then taking everything after the last remaining newline gives
    // the last line. If no newline remains, rfind's npos plus one is 0 and the whole body is
    // returned.
    std::string body = tzif.substr(0, tzif.size() - 1);
    return body.substr(body.rfind('\n') + 1);
}

// Log lines containing the needle, passed through unnumbered so they compare with fixed texts.
std::vector<std::string> lines_with(kest::appliance::Sandbox &sb, const std::string &needle) {
    std::vector<std::string> out;
    for (const auto &t : log_matching(sb, needle)) out.push_back(kest::appliance::unnumbered(t));
    return out;
}

// Each sandbox gets real zone files, a tzlist, a settings file whose timezone key the setter
// replaces, an empty sysconfig directory and the shadow file.
class ZoneSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        // Real zones from the host's tzdata: no DST, the zero offset, and one
        // with daylight saving.
        for (const char *z : {"Asia/Kolkata", "UTC", "Europe/Berlin"}) {
            // zones_ keeps each file's bytes, so later checks can compare installed copies and
            // POSIX texts against them.
            zones_[z] = host_file(std::string("/usr/share/zoneinfo/") + z);
            // A file of 44 bytes or fewer is treated as missing tzdata and stops the setup.
            ASSERT_GT(zones_[z].size(), 44u) << z << ": tzdata missing on the host";
            sb().write(kZoneDir + std::string(z), zones_[z]);
        }
        // Each line is name=POSIX text. For UTC that text is "UTC0", the content later expected in
        // /etc/TZ.
        sb().write(std::string(kZoneDir) + "tzlist", tzlist({"Asia/Kolkata", "UTC", "Europe/Berlin"}));
        sb().write("/etc/kestinfo.conf", "unique=\"kest_x86\"\ntimezone=\"Europe/London\"\n");
        sb().mkdir("/etc/sysconfig");
        sb().write("/etc/shadow", kShadow, 0600);
    }

    // Only names already loaded into zones_ give a real text. Any other name would look up an
    // empty entry.
    std::string tzlist(std::initializer_list<const char *> names) {
        std::string out;
        for (const char *n : names) out += std::string(n) + "=" + posix_text(zones_[n]) + "\n";
        return out;
    }

    // The zone set in the sandbox, with the environment the C library would
    // otherwise read first out of the way.
    RunResult set(const std::string &zone, int utc) {
        return sb().call([zone, utc] {
            ::unsetenv("TZ");
            return KESTZoneSet(zone.c_str(), utc);
        });
    }

    // Lets a test compare a file that may have been removed without failing on the read.
    std::string read_or(const std::string &path, const std::string &absent = "<absent>") {
        return sb().exists(path) ? sb().read(path) : absent;
    }

    std::map<std::string, std::string> zones_;
};

// Whether anyone holds the kestinfo lock: a fresh open file description
// conflicts with any holder.
int kestinfo_lock_busy() {
    // A missing lock file counts as free. The non-blocking exclusive flock fails only while
    // another description holds the lock, and close releases any lock taken here.
    const int fd = ::open("/tmp/lock/lock_kestinfo", O_RDONLY);
    if (fd < 0) return 0;
    const int busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 1 : 0;
    ::close(fd);
    return busy;
}

// Cases run in order on one sandbox, so each set replaces the previous zone. Berlin's standard
// offset of UTC+1 is written as "-60" and Kolkata's +5:30 as "-330". A utc of 7 writes UTC=false,
// just as 0 does.
TEST_F(ZoneSandbox, SetInstallsTheZoneFileTheKeyTheShortZoneTheClockAndTheKernelOffset) {
    struct Case {
        const char *zone;
        int utc;
        const char *minutes_west;  // standard offset, daylight saving left out
    } const cases[] = {
        {"Asia/Kolkata", 1, "-330\n"},
        {"UTC", 0, "0\n"},
        {"Europe/Berlin", 1, "-60\n"},
        {"UTC", 1, "0\n"},
        {"Asia/Kolkata", 7, "-330\n"},  // only 1 says the hardware clock runs in UTC
    };
    sb().standin("/usr/bin/cp");
    // As a Debian host has it: a link into the zone tree, which a copy
    // through the link would overwrite.
    sb().symlink(std::string(kZoneDir) + "UTC", "/etc/localtime");
    // /etc/localtime starts as a link to the tree's UTC file, so the first case checks that
    // installing replaces the link instead of writing through it.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " utc " + std::to_string(c.utc));
        RunResult r = set(c.zone, c.utc);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 1);
        // lstat looks at /etc/localtime itself, so S_ISREG fails if it is still a link.
        const struct stat st = sb().lstat("/etc/localtime");
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(sb().read("/etc/localtime"), zones_[c.zone]);
        // Only the timezone value changes; the unique line and the file's order stay.
        EXPECT_EQ(sb().read("/etc/kestinfo.conf"),
                  "unique=\"kest_x86\"\ntimezone=\"" + std::string(c.zone) + "\"\n");
        EXPECT_EQ(sb().read("/etc/TZ"), posix_text(zones_[c.zone]) + "\n");
        EXPECT_EQ(sb().read("/etc/sysconfig/clock"), "ZONE=Timezone/" + std::string(c.zone) + "\nUTC=" +
                                                        (c.utc == 1 ? "true" : "false") + "\nARC=false\n");
        EXPECT_EQ(sb().read(kKernelZone), c.minutes_west);
        // Only the clock file in sysconfig means no temporary was left beside it.
        EXPECT_EQ(sb().list("/etc/sysconfig"), std::vector<std::string>{"clock"});

        // Reads back inside the sandbox after the setter returned, first checking that the setter
        // released the settings lock.
        RunResult back = sb().call([&] {
            char zone[64] = {};
            int length = 0, flag = -1;
            REQUIRE(kestinfo_lock_busy() == 0);  // the setter let go
            REQUIRE(KESTZoneGet(zone, sizeof zone, &length) == 0);
            REQUIRE(std::strcmp(zone, c.zone) == 0);
            // The reported length counts the terminator: "UTC" gives 4.
            REQUIRE(length == static_cast<int>(std::strlen(c.zone)) + 1);
            REQUIRE(KESTZoneIsDayLightSaving(&flag) == 0);
            // The daylight-saving flag follows the clock file's UTC key, so only utc 1 reads back
            // as 1.
            REQUIRE(flag == (c.utc == 1 ? 1 : 0));
            return 0;
        });
        // The lambda returns 0 when every check passes, so any other value is reported as the
        // failing line.
        EXPECT_EQ(back.value, 0) << "check failed at line " << back.value;
    }
    // The tree's UTC file still holds its original bytes, although /etc/localtime was once a link
    // to it.
    EXPECT_EQ(sb().read(std::string(kZoneDir) + "UTC"), zones_["UTC"]);
    EXPECT_TRUE(sb().calls("/usr/bin/cp").empty());
    EXPECT_TRUE(sb().log_texts().empty()) << sb().log_texts().front();
}

// With Berlin missing from tzlist, /etc/TZ keeps its old text and one line is logged. Every other
// file is still written and the call still returns 1.
TEST_F(ZoneSandbox, ZoneMissingFromTheListKeepsTheOldShortZone) {
    sb().write(std::string(kZoneDir) + "tzlist", tzlist({"UTC"}));
    sb().write("/etc/TZ", "GMT0\n");
    RunResult r = set("Europe/Berlin", 0);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(sb().read("/etc/TZ"), "GMT0\n");
    EXPECT_EQ(sb().read("/etc/localtime"), zones_["Europe/Berlin"]);
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "unique=\"kest_x86\"\ntimezone=\"Europe/Berlin\"\n");
    EXPECT_EQ(sb().read("/etc/sysconfig/clock"), "ZONE=Timezone/Europe/Berlin\nUTC=false\nARC=false\n");
    EXPECT_EQ(sb().read(kKernelZone), "-60\n");
    EXPECT_EQ(lines_with(sb(), "short zone"),
              std::vector<std::string>{"time_zone_set (N) Failed to get the short zone [Europe/Berlin] from "
                                       "[/usr/share/zoneinfo/Timezone/tzlist]"});
}

TEST_F(ZoneSandbox, NamesThatLeaveTheZoneTreeOrAreNoZoneFileChangeNothingAndRunNothing) {
    sb().mkdir(std::string(kZoneDir) + "a");
    sb().write(std::string(kZoneDir) + "b", "not a zone");
    sb().symlink("/etc/shadow", std::string(kZoneDir) + "Asia/Shadow");
    sb().symlink("/etc", std::string(kZoneDir) + "Etc");
    sb().mknod(std::string(kZoneDir) + "Asia/Pipe", S_IFIFO | 0644, 0);
    sb().write("/etc/localtime", "old zone");
    sb().write("/etc/TZ", "GMT0\n");
    sb().write("/etc/sysconfig/clock", "ZONE=Timezone/UTC\nUTC=true\nARC=false\n");
    sb().standin("/usr/bin/cp");
    sb().standin("/usr/bin/touch");
    // The name is 245 characters long.
    const std::string long_name = "Asia/" + std::string(240, 'k');
    const char *names[] = {
        "../../../../etc/shadow",  // climbs to the root's /etc/shadow
        "../../etc/shadow",
        "/etc/shadow",
        "Asia/../UTC",  // lands on a real zone
        "a/../b",
        "x\"y",
        "$(touch /tmp/ran)",
        "`touch /tmp/ran`",
        "a;b",
        "UTC\"; touch /tmp/ran; \"",
        "",
        ".",
        "..",
        "Asia//Kolkata",
        "Asia/Kolkata/",
        "Asia/Shadow",  // a link planted in the tree, pointing out of it
        "Etc/shadow",   // a linked directory
        "Asia",         // a directory
        "Asia/Pipe",    // no regular file: opened without waiting, refused
        "Asia/Nowhere",
        long_name.c_str(),
    };
    // Every rejected name must leave the settings file byte for byte as it was here.
    const std::string kestinfo = sb().read("/etc/kestinfo.conf");
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // Returns 0 only for the expected failure; otherwise it returns 100 plus rc, so a success
        // of 1 shows as 101 and cannot pass as 0.
        RunResult r = sb().call([name] {
            KLIBCErrorSet(0);
            const int rc = KESTZoneSet(name, 1);
            return rc == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG ? 0 : 100 + rc;
        }, 10);
        ASSERT_TRUE(r.exited) << "timed out " << r.timed_out;
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(sb().read("/etc/localtime"), "old zone");
        EXPECT_EQ(sb().read("/etc/kestinfo.conf"), kestinfo);
        EXPECT_EQ(sb().read("/etc/TZ"), "GMT0\n");
        EXPECT_EQ(sb().read("/etc/sysconfig/clock"), "ZONE=Timezone/UTC\nUTC=true\nARC=false\n");
        EXPECT_FALSE(sb().exists(kKernelZone));
        // Names of 200 characters or more skip the log check, so only the long name is exempt.
        if (std::strlen(name) < 200) {
            EXPECT_EQ(lines_with(sb(), std::string("stat [") + kZoneDir + name + "] failed").size(), 1u);
        }
    }
    EXPECT_EQ(sb().read("/etc/shadow"), kShadow);
    EXPECT_EQ(sb().lstat("/etc/shadow").st_mode & 07777, 0600u);
    EXPECT_FALSE(sb().exists("/tmp/ran"));
    EXPECT_TRUE(sb().calls("/usr/bin/cp").empty());
    EXPECT_TRUE(sb().calls("/usr/bin/touch").empty());

    // The lambda returns a bool, so a value of 1 means both -1 and the expected error code.
    RunResult null_zone = sb().call([] { return KESTZoneSet(nullptr, 1) == -1 && KLIBCErrorGet() == 0x0D00; });
    EXPECT_EQ(null_zone.value, 1);
    EXPECT_EQ(lines_with(sb(), "szZone input null"),
              std::vector<std::string>{"KESTZoneSet(N): szZone input null"});
}

// The key write fails and the call returns -1, yet /etc/localtime, /etc/TZ, the clock file and the
// kernel offset are all still written.
TEST_F(ZoneSandbox, FailedKeyWriteStillSetsTheRestAndFailsTheCall) {
    // A directory where the settings file should be: the key writer refuses it.
    sb().remove("/etc/kestinfo.conf");
    sb().mkdir("/etc/kestinfo.conf");
    RunResult r = set("Asia/Kolkata", 1);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(sb().read("/etc/localtime"), zones_["Asia/Kolkata"]);
    EXPECT_EQ(sb().read("/etc/TZ"), "IST-5:30\n");
    EXPECT_EQ(sb().read("/etc/sysconfig/clock"), "ZONE=Timezone/Asia/Kolkata\nUTC=true\nARC=false\n");
    EXPECT_EQ(sb().read(kKernelZone), "-330\n");
    EXPECT_EQ(lines_with(sb(), "set key value failed"),
              std::vector<std::string>{"KESTZoneSet(N): set key value failed for timezone [Asia/Kolkata]"});
}

// A hook fails one step of one file's rewrite. A failure on /etc/TZ is only logged: the call
// returns 1 with no error set and the clock file is still written. Failures on the clock file
// return -1 after /etc/localtime and /etc/TZ are written. A failure on the /etc/localtime copy
// returns -1 and leaves all three files as they were.
TEST_F(ZoneSandbox, ShortZoneFailuresAreLoggedButClockFileFailuresFailTheCall) {
    using kest::RewriteStep;
    struct Case {
        const char *target;  // the file whose rewrite fails
        RewriteStep step;
        int rc;
        int code;             // error state after a failed call
        const char *line;     // the one line logged, "" for none
    } const cases[] = {
        {"/etc/TZ", RewriteStep::kWrite, 1, 0, "KESTZoneSet(N): fflush failed"},
        {"/etc/TZ", RewriteStep::kSync, 1, 0, "KESTZoneSet(N): fsync failed"},
        {"/etc/TZ", RewriteStep::kClose, 1, 0, "KESTZoneSet(N): fclose failed"},
        {"/etc/TZ", RewriteStep::kTemp, 1, 0, ""},  // cannot be opened: skipped
        {"/etc/sysconfig/clock", RewriteStep::kWrite, -1, 0x0B00, "KESTZoneSet(N): fflush failed"},
        {"/etc/sysconfig/clock", RewriteStep::kSync, -1, 0x0B00, "KESTZoneSet(N): fsync failed"},
        {"/etc/sysconfig/clock", RewriteStep::kClose, -1, 0x0B00, "KESTZoneSet(N): fclose failed"},
        {"/etc/sysconfig/clock", RewriteStep::kTemp, -1, 0x0900, "KESTZoneSet(N): fopen SZF_CLOCK_TMP failed"},
        {"/etc/localtime", RewriteStep::kSync, -1, 0x8000,
         "KESTZoneSet(N): call system[/bin/cp -f \"/usr/share/zoneinfo/Timezone/UTC\" \"/etc/localtime\" > "
         "/dev/null 2>&1] failed"},
    };
    // The log grows across cases in one sandbox; seen marks where this case's lines begin.
    std::size_t seen = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " step " + std::to_string(static_cast<int>(c.step)));
        sb().write("/etc/localtime", "old zone");
        sb().write("/etc/TZ", "GMT0\n");
        sb().write("/etc/sysconfig/clock", "ZONE=Timezone/Asia/Kolkata\nUTC=false\nARC=false\n");
        RunResult r = sb().call([&c] {
            // The hook matches paths that begin with the target plus a dot, e.g. "/etc/TZ.", so
            // only the temporary beside that file fails and its other paths proceed.
            const std::string temp = std::string(c.target) + ".";
            kest::test::set_rewrite_hook([&](RewriteStep s, const char *p) {
                // Returning EIO injects a failure at the chosen step; 0 lets every other step
                // proceed.
                return s == c.step && std::strncmp(p, temp.c_str(), temp.size()) == 0 ? EIO : 0;
            });
            KLIBCErrorSet(0);
            const int rc = KESTZoneSet("UTC", 1);
            // %#x prints a zero code as "0" with no prefix and a nonzero one as, e.g., "0xb00".
            // The expected text adds "0x" only for nonzero codes for this reason.
            std::printf("%d %#x", rc, static_cast<unsigned>(KLIBCErrorGet()));
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        std::ostringstream want;
        want << c.rc << " " << (c.code ? "0x" : "") << std::hex << c.code;
        EXPECT_EQ(r.out, want.str());
        const auto texts = sb().log_texts();
        std::vector<std::string> logged;
        for (; seen < texts.size(); ++seen) logged.push_back(kest::appliance::unnumbered(texts[seen]));
        EXPECT_EQ(logged, *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        // Which file failed decides which files keep their old content below.
        const bool tz_failed = std::strcmp(c.target, "/etc/TZ") == 0;
        const bool clock_failed = std::strcmp(c.target, "/etc/sysconfig/clock") == 0;
        const bool copy_failed = !tz_failed && !clock_failed;
        EXPECT_EQ(sb().read("/etc/localtime"), copy_failed ? "old zone" : zones_["UTC"]);
        EXPECT_EQ(sb().read("/etc/TZ"), tz_failed || copy_failed ? "GMT0\n" : "UTC0\n");
        EXPECT_EQ(sb().read("/etc/sysconfig/clock"), clock_failed || copy_failed
                                                         ? "ZONE=Timezone/Asia/Kolkata\nUTC=false\nARC=false\n"
                                                         : "ZONE=Timezone/UTC\nUTC=true\nARC=false\n");
        // No temporary left behind beside any of them.
        EXPECT_EQ(sb().list("/etc/sysconfig"), std::vector<std::string>{"clock"});
        // No leftover starting "TZ." or "localtime." may remain in /etc, even after a failed step.
        for (const auto &name : sb().list("/etc")) {
            EXPECT_NE(name.rfind("TZ.", 0), 0u) << name;
            EXPECT_NE(name.rfind("localtime.", 0), 0u) << name;
        }
    }
}

// Each case also returns whether the settings lock is still held, so every path must release it.
TEST_F(ZoneSandbox, GetReportsTheLengthAndCopiesOnlyIntoABufferThatHoldsIt) {
    struct Case {
        const char *kestinfo;
        bool buffer;
        int size;
        bool length;
        int rc;
        int code;
        // -1 means the call must leave length unwritten.
        int want_length;  // -1: untouched
        const char *text;
    } const cases[] = {
        {"timezone=\"Asia/Kolkata\"\n", false, 0, true, 0, 0, 13, ""},  // length only
        {"timezone=\"Asia/Kolkata\"\n", true, 13, true, 0, 0, 13, "Asia/Kolkata"},
        {"timezone=\"Asia/Kolkata\"\n", true, 12, true, -1, 0x0100, 13, "untouched"},
        {"timezone=\"Asia/Kolkata\"\n", false, 13, true, -1, 0x0D00, -1, ""},
        {"timezone=\"Asia/Kolkata\"\n", true, 64, false, -1, 0x0D00, -1, "untouched"},
        {"unique=\"kest_x86\"\n", true, 64, true, -1, 0x2000, -1, "untouched"},
    };
    for (const auto &c : cases) {
        sb().write("/etc/kestinfo.conf", c.kestinfo);
        RunResult r = sb().call([&c] {
            char buf[64];
            std::snprintf(buf, sizeof buf, "untouched");
            int length = -1;
            KLIBCErrorSet(0);
            // "Asia/Kolkata" needs 13 bytes with its terminator. Size 12 fails with length still
            // reported as 13 and the buffer untouched. A null buffer with size 0 only reports the
            // length.
            const int rc = KESTZoneGet(c.buffer ? buf : nullptr, c.size, c.length ? &length : nullptr);
            std::printf("%d %#x %d %s", rc, static_cast<unsigned>(KLIBCErrorGet()), length, c.buffer ? buf : "");
            return kestinfo_lock_busy();
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << "lock left held";
        std::ostringstream want;
        // std::dec undoes the earlier std::hex, so want_length prints in decimal.
        want << c.rc << " " << (c.code ? "0x" : "") << std::hex << c.code << std::dec << " " << c.want_length
             << " " << c.text;
        EXPECT_EQ(r.out, want.str());
    }
}

// Another process holds the kestinfo lock exclusively across the call: the
// reader and the setter give up after their 5 seconds and change nothing.
TEST_F(ZoneSandbox, ReaderAndSetterGiveUpUnderAnotherProcesssLock) {
    sb().write("/etc/localtime", "old zone");
    RunResult r = sb().call([] {
        // ready carries the child's one-byte result of taking the lock. done holds the child until
        // the parent closes its write end.
        int ready[2], done[2];
        REQUIRE(::pipe(ready) == 0 && ::pipe(done) == 0);
        const pid_t holder = ::fork();
        // The child closes the pipe ends it does not use. Closing done[1] here lets its read see
        // end of file once the parent closes its own copy.
        if (holder == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            char ok = KLIBCFileLock(0x806, 0) == 0 ? 1 : 0;
            if (::write(ready[1], &ok, 1) != 1) kest::exit_child(1);
            char c;
            // Read returns 0 only after the parent closes done[1], at the end of its checks.
            while (::read(done[0], &c, 1) > 0) {
            }
            kest::exit_child(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        char ok = 0;
        // Only after the child confirms it holds the lock are the timings below meaningful.
        REQUIRE(::read(ready[0], &ok, 1) == 1 && ok == 1);

        char zone[64];
        int length = -1;
        auto start = std::chrono::steady_clock::now();
        KLIBCErrorSet(0);
        REQUIRE(KESTZoneGet(zone, sizeof zone, &length) == -1);
        REQUIRE(KLIBCErrorGet() == 0x0400);
        REQUIRE(length == -1);
        // The call must wait close to 5 seconds, with 100 ms allowed for timer slack, and must
        // leave length at -1.
        REQUIRE(std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(4900));

        start = std::chrono::steady_clock::now();
        // The setter fails with the same code after the same wait.
        REQUIRE(KESTZoneSet("UTC", 1) == -1);
        REQUIRE(KLIBCErrorGet() == 0x0400);
        REQUIRE(std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(4900));
        ::close(done[1]);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    // Nothing was copied or rewritten, and the only setter line logged is the lock failure.
    EXPECT_EQ(sb().read("/etc/localtime"), "old zone");
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "unique=\"kest_x86\"\ntimezone=\"Europe/London\"\n");
    EXPECT_EQ(lines_with(sb(), "KESTZoneSet"), std::vector<std::string>{"KESTZoneSet(N): lock file failed"});
}

TEST_F(ZoneSandbox, DaylightSavingFlagIsTheClockFilesUtcKey) {
    struct Case {
        // A null clock removes the file, which makes that case fail like a file with no UTC key.
        const char *clock;  // nullptr: no file
        int rc;
        int flag;
    } const cases[] = {
        {"ZONE=Timezone/UTC\nUTC=TRUE\nARC=false\n", 0, 1},
        {"UTC=true\n", 0, 1},
        {"UTC=\"True\"\n", 0, 1},
        {"UTC=false\n", 0, 0},
        {"UTC=yes\n", 0, 0},
        {"ZONE=Timezone/UTC\n", -1, 0},
        {nullptr, -1, 0},
    };
    for (const auto &c : cases) {
        if (c.clock) {
            sb().write("/etc/sysconfig/clock", c.clock);
        } else if (sb().exists("/etc/sysconfig/clock")) {
            sb().remove("/etc/sysconfig/clock");
        }
        RunResult r = sb().call([] {
            // flag starts at 7, so the printed 0 in both failing cases shows that the call writes
            // 0 even when it returns -1.
            int flag = 7;
            const int rc = KESTZoneIsDayLightSaving(&flag);
            std::printf("%d %d", rc, flag);
            return 0;
        });
        // "TRUE" and a quoted "True" read as 1, while "yes" reads as 0.
        EXPECT_EQ(r.out, std::to_string(c.rc) + " " + std::to_string(c.flag)) << (c.clock ? c.clock : "no file");
    }
    // One line for each of the two failing cases above.
    EXPECT_EQ(log_matching(sb(), "KESTZoneIsDayLightSaving: fail to get UTC").size(), 2u);
    // A null flag pointer returns -1 and logs a parameter error.
    RunResult r = sb().call([] { return KESTZoneIsDayLightSaving(nullptr); });
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(log_matching(sb(), "KESTZoneIsDayLightSaving: parameter error").size(), 1u);
}

TEST_F(ZoneSandbox, TimeConfUpdateReplacesAppendsAndRemovesTheFirstLineHoldingTheKey) {
    // 7 characters of "server " plus 121 make a 128-character line. Reading it fails, and the file
    // stays as it was.
    const std::string long_server = "server " + std::string(121, 'n');  // 128 characters
    struct Case {
        const char *what;
        std::string before;
        const char *key;
        // A null line removes the first non-comment line holding the key. With none present the
        // file is unchanged.
        const char *line;  // nullptr: remove
        int rc;
        std::string after;
        const char *log;  // "" for none
    } const cases[] = {
        {"replace", "server a\nrestrict x\nserver b\n", "server", "server c", 0,
         "server c\nrestrict x\nserver b\n", ""},
        {"comment skipped", "#server old\nserver a\n", "server", "server c", 0, "#server old\nserver c\n", ""},
        {"append", "restrict x\n", "driftfile", "driftfile /var/lib/ntp/drift", 0,
         "restrict x\ndriftfile /var/lib/ntp/drift\n", ""},
        {"remove", "server a\nrestrict x\nserver b\n", "server", nullptr, 0, "restrict x\nserver b\n", ""},
        {"remove none", "restrict x\n", "server", nullptr, 0, "restrict x\n", ""},
        {"line too long", long_server + "\n", "server", "server c", -1, long_server + "\n",
         "time_update_conf (N) Failed to get line in ntp.conf (0x100)"},
        {"no file", "", "server", "server c", -1, "", "time_update_conf (N) Failed to get line in ntp.conf (0x900)"},
    };
    std::size_t seen = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The "no file" case removes ntp.conf; the call must then fail without creating it.
        const bool file = std::strcmp(c.what, "no file") != 0;
        if (file) {
            sb().write("/etc/ntp.conf", c.before);
        } else if (sb().exists("/etc/ntp.conf")) {
            sb().remove("/etc/ntp.conf");
        }
        RunResult r = sb().call([&c] { return KESTTimeConfUpdate(c.key, c.line); });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, c.rc);
        EXPECT_EQ(read_or("/etc/ntp.conf", ""), c.after);
        // The file exists afterwards exactly when it existed before the call.
        EXPECT_EQ(file, sb().exists("/etc/ntp.conf"));
        const auto texts = sb().log_texts();
        std::vector<std::string> logged;
        for (; seen < texts.size(); ++seen) logged.push_back(kest::appliance::unnumbered(texts[seen]));
        EXPECT_EQ(logged, *c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
    }
    // A null key returns -1 with the expected error code, and the lambda reduces both checks to
    // one bool.
    RunResult r = sb().call([] { return KESTTimeConfUpdate(nullptr, "server c") == -1 && KLIBCErrorGet() == 0x0D00; });
    EXPECT_EQ(r.value, 1);
}

}  // namespace
