// The diagnostics forms as the system log receives them: every byte of each
// form, and the exception boundary's own line.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;

namespace {

// Adds nothing to SandboxTest; each test runs its code inside the sandbox through sb().call and
// then reads what the system log received.
class DiagSandbox : public SandboxTest {};

// Gives check_member a struct member to test, so the logged condition text reads "h->db" rather
// than a plain variable.
struct Holder {
    void *db;
};

// Passing the address of a null pointer makes *pp null, so KEST_CHECK_PTR returns -1 and logs its
// argument's text as written.
int check_deref(int **pp) {
    KEST_CHECK_PTR(*pp, -1);
    return 0;
}

int check_member(const Holder *h) {
    KEST_CHECK_PTR(h->db, -1);
    return 0;
}

// The lambda returns the line number of its own return statement, so at(n) names the line n above
// it: for a return on 308, at(6) is 302, the KEST_LOG_FN call.
TEST_F(DiagSandbox, FormsWriteTheSystemsBytesAtTheirPriority) {
    auto r = sb().call([] {
        KEST_LOG_FN(LOG_ERR, "SmartDataRead", "open device %s fail", "/dev/sda");
        KEST_LOG_FN_COLON(LOG_WARNING, "KESTBootInitPatch", "failed to stat file %s", "zImage");
        KEST_LOG_BARE(LOG_ERR, "Read identify failed\n");
        KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "bad parameter", KEST_FN_ARGS("KESTFSGetFSAvailSize"));
        KEST_LOG_ERR(KEST_FN_FMT ":No %s", KEST_FN_ARGS("KESTRedBootUpdCheckAndApply"), "uboot_do_upd.sh");
        KEST_LOG_AT(LOG_INFO, "elsewhere", 7, "at %d", 1);
        return __LINE__;
    });
    ASSERT_TRUE(r.exited);
    const auto at = [&](int back) { return std::to_string(r.value - back); };
    const auto lines = sb().syslog();
    // Each of the six macros must produce exactly one log entry, no more.
    ASSERT_EQ(lines.size(), 6u);
    const struct {
        int priority;
        std::string text;
    } want[] = {
        {LOG_ERR, "SmartDataRead(" + at(6) + ") open device /dev/sda fail"},
        {LOG_WARNING, "KESTBootInitPatch(" + at(5) + "): failed to stat file zImage"},
        {LOG_ERR, "Read identify failed\n"},
        {LOG_ERR, "KESTFSGetFSAvailSize(" + at(3) + ")bad parameter"},
        {LOG_ERR, "diag_sandbox_test:" + at(2) + " KESTRedBootUpdCheckAndApply(" + at(2) + "):No uboot_do_upd.sh"},
        {LOG_INFO, "elsewhere:7 at 1"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].priority, want[i].priority) << i;
        EXPECT_EQ(lines[i].text, want[i].text) << i;
        // All entries must share one facility, whichever one the first entry has.
        EXPECT_EQ(lines[i].facility, lines[0].facility) << i;
    }
}

TEST_F(DiagSandbox, PointerCheckLogsTheSystemsConditionText) {
    auto r = sb().call([] {
        int *none = nullptr;
        const Holder empty{nullptr};
        REQUIRE(check_deref(&none) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(check_member(&empty) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    std::size_t seen = 0;
    // seen starts at 0, so every text the sandbox logged is compared, in order.
    EXPECT_EQ(kest::appliance::log_texts_since(sb(), seen),
              (std::vector<std::string>{"diag_sandbox_test:N Invaild Argument (((void *)0) != *pp)=[0]\n",
                                        "diag_sandbox_test:N Invaild Argument (((void *)0) != h->db)=[0]\n"}));
}

// Out of memory is reported, not logged; any other exception is logged with
// its text at the public function's line.
TEST_F(DiagSandbox, GuardLogsAnyExceptionButOutOfMemory) {
    auto r = sb().call([] {
        // An out-of-memory exception yields the fallback -1 and the error code without a log line;
        // the single expected log line below confirms it was not logged.
        REQUIRE(KEST_GUARDED(-1, []() -> int { throw std::bad_alloc(); }()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OUT_OF_MEMORY);
        // The throw sits on the next line. The value is returned negated so that success is
        // negative and cannot be mistaken for the positive value printed as a failing line.
        const int line = __LINE__ + 1;
        REQUIRE(KEST_GUARDED(-1, []() -> int { throw std::runtime_error("table row 3 unreadable"); }()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_SYSCALL);
        return -line;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_LT(r.value, 0) << "failed at line " << r.value;
    const auto lines = sb().syslog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_EQ(lines[0].text,
              "diag_sandbox_test:" + std::to_string(-r.value) + " unexpected exception: table row 3 unreadable");
}

// A log daemon that stopped reading, its queue kept full by another user:
// a call that logs goes on within two seconds, and once the daemon reads
// again the next line is preceded by the count of the lines lost.
namespace {

// The struct is zero-filled first, so sun_path stays NUL-terminated after the copy.
sockaddr_un dev_log() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    return addr;
}

// Every datagram queued on fd now.
std::vector<std::string> take_all(int fd) {
    // recv with MSG_DONTWAIT returns -1 once the queue is empty (or on any other error), which
    // ends the loop; a datagram longer than 4096 bytes comes back cut to the buffer.
    std::vector<std::string> got;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0) got.emplace_back(buf, static_cast<std::size_t>(n));
    return got;
}

}  // namespace

TEST_F(DiagSandbox, ALineNeverWaitsOnAFullLogQueueAndTheLossIsSaidWithTheNext) {
    auto r = sb().call(
        [] {
            // The stalled daemon: a socket of its own at /dev/log that nobody reads.
            ::unlink("/dev/log");
            const kest::UniqueFd daemon(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            const sockaddr_un addr = dev_log();
            REQUIRE(daemon && ::bind(daemon.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0);
            // Mode 0666 lets the other user connect and fill the queue.
            REQUIRE(::chmod("/dev/log", 0666) == 0);
            // The other user sends until the queue refuses with EAGAIN and reports 0 only then, so
            // the queue is known to be full before any line is logged.
            REQUIRE(kest::test::as_other_user([&addr] {
                        const kest::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
                        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) return 1;
                        while (::send(fd.get(), "<14>filler", 10, MSG_DONTWAIT) > 0) {
                        }
                        return errno == EAGAIN ? 0 : 2;
                    }) == 0);
            // The said pipe tells the parent the three lines were attempted; the go pipe holds the
            // logger back until the parent has drained the queue.
            int said[2], go[2];
            REQUIRE(::pipe(said) == 0 && ::pipe(go) == 0);
            // Logging happens in a child, so a call that blocked would stall only the child, which
            // the parent can kill.
            const pid_t logger = ::fork();
            if (logger == 0) {
                ::close(said[0]);
                ::close(go[1]);
                KEST_LOG_ERR("lost %d", 1);
                KEST_LOG_BARE(LOG_WARNING, "lost 2");
                KEST_LOG_FN(LOG_ERR, "KESTOp", "lost 3");
                (void)!::write(said[1], "y", 1);
                char c;
                (void)!::read(go[0], &c, 1);
                KEST_LOG_BARE(LOG_ERR, "after the stall");
                kest::exit_child(0);
            }
            ::close(said[1]);
            ::close(go[0]);
            struct pollfd p {said[0], POLLIN, 0};
            // The three calls must return within 2000 ms.
            const bool went_on = ::poll(&p, 1, 2000) == 1;
            if (!went_on) {
                ::kill(logger, SIGKILL);
                ::waitpid(logger, nullptr, 0);
                // "blocked" matches no expected line, so a stalled logger fails the comparison
                // below.
                std::puts("blocked");
                return 0;
            }
            // The daemon reads again: the user's lines, none of the three.
            for (const std::string &d : take_all(daemon.get()))
                if (d != "<14>filler") std::printf("queued: %s\n", d.c_str());
            (void)!::write(go[1], "g", 1);
            int status = 0;
            REQUIRE(::waitpid(logger, &status, 0) == logger && WIFEXITED(status));
            for (const std::string &d : take_all(daemon.get())) std::printf("%s\n", d.c_str());
            return 0;
        },
        30);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.value, 0) << "failed at line " << r.value;
    // The C library's header: priority, "Mmm dd hh:mm:ss", the program's name.
    const std::regex line(R"(<(\d+)>[A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d ([^ :]+): (.*))");
    std::vector<std::string> seen;
    std::size_t at = 0;
    // A line without the header, such as "blocked", is kept whole, so any unexpected output shows
    // up in the mismatch.
    for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string l = r.out.substr(at, end - at);
        std::smatch m;
        seen.push_back(std::regex_match(l, m, line) ? m[1].str() + " " + m[3].str() : l);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"12 3 log lines were dropped: the log socket was full",
                                              "11 after the stall"}));
}

}  // namespace
