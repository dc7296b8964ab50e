// KESTLogSet1 at the appliance's paths: the size configuration, the class
// files, the HA mirror through the stand-in library, the syslog socket
// (bound at /var/run/syslog inside each call), the event texts and the user
// name of records.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "kestlog1.h"
#include "kestlog1/kestlog1_internal.h"
#include "kestspace.h"
#include "ring_reader.hpp"
#include "sandbox_fixture.hpp"
#include "testsupport.hpp"

using kest::appliance::log_matching;
using kest::appliance::log_texts_since;
using kest::appliance::SandboxTest;
using kest::kestlog1_test::read_ring;

namespace {

// Path of the English event texts that prepare_sandbox writes and that the library names in its
// "not found" diagnostics, as EventTexts checks.
constexpr char kTexts[] = "/usr/kest/kestsdk/texts/enu/events";
// Event 0x11100001's English text with both parameters filled in; the HA and syslog cases expect
// exactly this string.
constexpr char kLogin[] = "User [bob] logged in from [10.0.0.1].";
// Set as the error state before a call, so a test can see whether a failing call left a code of
// its own or kept this one.
constexpr int kStale = 0x7F00;  // no code of the library

std::time_t fixed_time() { return 0x65000000; }  // 2023-09-12T06:06:56 UTC

// Writes straight to descriptor 1 without buffering, so the sandbox's captured stdout holds
// exactly the returned string; the (void)! discards write's result.
int print(const std::string &text) {
    (void)!::write(1, text.data(), text.size());
    return 0;
}

// What a caller of the event log looks like: alice, a program "kestd", a
// fixed clock and UTC.
void as_caller() {
    ::setenv("USERNAME", "alice", 1);
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The program name and the fixed clock reach the records: the first test expects program
    // "kestd" and time 0x65000000 in the ring. The syslog tests expect that time in UTC.
    program_invocation_short_name = const_cast<char *>("kestd");
    kest::sdk::kestlog1::test::set_clock(fixed_time);
}

// The local syslog daemon's socket, listened on by the calling process; what
// the first sender sent, or "none".
class SyslogPeer {
public:
    // Listens on KEST_SYSLOG_SOCKET inside the sandboxed process; a leftover socket file is
    // unlinked first, because bind fails on an existing path, and any bind or listen failure
    // aborts the process.
    SyslogPeer() {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, KEST_SYSLOG_SOCKET);
        ::unlink(KEST_SYSLOG_SOCKET);
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) std::abort();
    }
    ~SyslogPeer() {
        ::close(fd_);
        ::unlink(KEST_SYSLOG_SOCKET);
    }
    // The listener is nonblocking, so accept4 returns at once with "none" when nobody has
    // connected yet; call it only after the send under test. The accepted socket is read until the
    // sender closes it.
    std::string take() {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return "none";
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        ::close(c);
        return got;
    }

private:
    int fd_ = -1;
};

class EventLogSandbox : public SandboxTest {
protected:
    // Each test starts from this tree: the run directory for the syslog socket, the executable HA
    // library copied in, and English texts in two sections whose entries use @n placeholders.
    void prepare_sandbox() override {
        sb().mkdir("/var/run");
        sb().mkdir("/etc/space");
        sb().write(KEST_HA_LIBRARY, kest::testing::read_file(KEST_HA_STANDIN_LIB), 0755);
        // A code's section is its value with the low digits cleared, so 0x11100001 is looked up
        // under [11100000]; 0x11F00001 reports section 11F00000 as missing.
        sb().write(kTexts,
                   "[11100000]\n"
                   "11100001=User [@1] logged in from [@2].\n"
                   "11100002=Line@1break\n"
                   "11100004=@1@1@1@1\n"
                   "[11200000]\n"
                   "11200001=Backup @1 done, @3 left, 100@ sure\n");
    }
    // Runs fn in a sandboxed process after as_caller and returns what it printed; a process that
    // did not exit normally fails the test with its stderr.
    std::string in_sandbox(const std::function<std::string()> &fn) {
        auto r = sb().call([&] {
            as_caller();
            return print(fn());
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }
    // Returns and deletes the HA library's call log, so each case compares only its own calls;
    // returns empty when no call was logged.
    std::string calls() {
        if (!sb().exists("/tmp/ha-standin.calls")) return "";
        std::string c = sb().read("/tmp/ha-standin.calls");
        sb().remove("/tmp/ha-standin.calls");
        return c;
    }
    // Passed to log_texts_since by the loops, so that each check looks only at diagnostic lines
    // logged since the previous check.
    std::size_t seen_ = 0;
};

// The first call, with no configuration, writes one with seven classes at 65536 bytes each, mode
// 0600, then a ring for the event's class.
TEST_F(EventLogSandbox, TheFirstEventMakesTheConfigurationAndTheRing) {
    EXPECT_EQ(in_sandbox([] {
                  const int sys = KESTLogSet1(1, 2, 0x11100001, "bob", "10.0.0.1", nullptr, "");
                  return std::to_string(sys) +
                         std::to_string(KESTLogSet1(3, 1, 0x11100001, "eve", nullptr, nullptr, nullptr));
              }),
              "00");
    EXPECT_EQ(sb().read(KEST_LOG_CONF),
              "syslogfile\t=\t\"/var/log/kestsys.log\"\nsyslogfilesize_MAX\t=\t\"65536\"\n"
              "manlogfile\t=\t\"/var/log/kestman1.log\"\nmanlogfilesize_MAX\t=\t\"65536\"\n"
              "connlogfile\t=\t\"/var/log/kestconn.log\"\nconnlogfilesize_MAX\t=\t\"65536\"\n"
              "bkplogfile\t=\t\"/var/log/kestbackup.log\"\nbkplogfilesize_MAX\t=\t\"65536\"\n"
              "copylogfile\t=\t\"/var/log/kestcopy.log\"\ncopylogfilesize_MAX\t=\t\"65536\"\n"
              "netbkplogfile\t=\t\"/var/log/kestnetbkp.log\"\nnetbkplogfilesize_MAX\t=\t\"65536\"\n"
              "surlogfile\t=\t\"/var/log/kestsur.log\"\nsurlogfilesize_MAX\t=\t\"65536\"\n");
    EXPECT_EQ(sb().lstat(KEST_LOG_CONF).st_mode & 07777, 0600u);
    const auto sys = read_ring(sb().read("/var/log/kestsys.log"));
    ASSERT_EQ(sys.events.size(), 1u);
    const auto &e = sys.events[0];
    EXPECT_EQ(e.code, 0x11100001u);
    EXPECT_EQ(e.level, 2);
    EXPECT_EQ(e.time, 0x65000000u);
    // The empty fourth string is stored as a single space, while the null third one is stored
    // empty.
    EXPECT_EQ(e.program + "|" + e.user + "|" + e.s[0] + "|" + e.s[1] + "|" + e.s[2] + "|" + e.s[3],
              "kestd|alice|bob|10.0.0.1|| ");
    EXPECT_EQ(sb().lstat("/var/log/kestsys.log").st_mode & 07777, 0600u);
    // Class 3 goes to the connection file named in the written configuration.
    EXPECT_EQ(read_ring(sb().read("/var/log/kestconn.log")).events.at(0).s[0], "eve");
    // Only the classes after the system's say which file they opened.
    EXPECT_EQ(log_matching(sb(), "KEST : log file").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "KEST : log file /var/log/kestconn.log opened").size(), 1u);
}

TEST_F(EventLogSandbox, RefusedClassesWriteNothing) {
    struct Case {
        int cls;
        bool logged;
    } cases[] = {{0, true}, {4, false}, {9, true}, {-1, true}};
    for (const Case &c : cases) {
        EXPECT_EQ(in_sandbox([&] {
                      const int r = KESTLogSet1(c.cls, 1, 0x11100001, "a", "b", "c", "d");
                      return std::to_string(r) + " " + std::to_string(KLIBCErrorGet());
                  }),
                  "-1 " + std::to_string(KLIB_ERR_INVALID_ARG))
            << c.cls;
        EXPECT_EQ(log_texts_since(sb(), seen_),
                  std::vector<std::string>{c.logged ? "logclass error!"
                                                    : "log_set1:N Invaild Argument "
                                                      "(cls != KEST_LOG_CLASS_CURRENT_CONNECTION)=[0]\n"})
            << c.cls;
    }
    // A refused call creates neither a log file nor the configuration, so the class is checked
    // before anything is written.
    EXPECT_TRUE(sb().list("/var/log").empty());
    EXPECT_FALSE(sb().exists(KEST_LOG_CONF));
}

TEST_F(EventLogSandbox, ALoweredSizeCutsTheFileOnTheNextEventKeepingTheNewest) {
    // A configuration naming only the connection class: its file and limit are taken from here,
    // and the default kestconn.log is never created.
    sb().write(KEST_LOG_CONF,
               "connlogfile\t=\t\"/var/log/conn.log\"\nconnlogfilesize_MAX\t=\t\"8192\"\n", 0600);
    ASSERT_EQ(in_sandbox([] {
                  for (std::uint32_t i = 1; i <= 200; ++i)
                      if (KESTLogSet1(3, 1, i, "192.168.1.20", "smb", nullptr, nullptr) != 0) return std::string("fail");
                  return std::string("ok");
              }),
              "ok");
    // 200 records have grown the file past 4096 bytes under the 8192 limit.
    ASSERT_GT(sb().read("/var/log/conn.log").size(), 4096u);
    EXPECT_FALSE(sb().exists("/var/log/kestconn.log"));
    sb().write(KEST_LOG_CONF,
               "connlogfile\t=\t\"/var/log/conn.log\"\nconnlogfilesize_MAX\t=\t\"1024\"\n", 0600);
    // The limit is now 1024, below the file's size; the single next event must shrink the file.
    ASSERT_EQ(in_sandbox([] { return std::to_string(KESTLogSet1(3, 1, 201, "x", nullptr, nullptr, nullptr)); }), "0");
    const std::string bytes = sb().read("/var/log/conn.log");
    EXPECT_LE(bytes.size(), 1024u);
    const auto ring = read_ring(bytes);
    ASSERT_GT(ring.events.size(), 5u);
    // What remains is consecutive codes ending at the new event: with 6 records kept, indexes 0..5
    // hold codes 196..201, so the oldest were dropped.
    for (std::size_t i = 0; i < ring.events.size(); ++i)
        EXPECT_EQ(ring.events[i].code, 201 - (ring.events.size() - 1) + i);
    EXPECT_EQ(sb().lstat("/var/log/conn.log").st_mode & 07777, 0600u);
}

TEST_F(EventLogSandbox, HARolesWriteSendOrBoth) {
    // The HA marker and the enabled syslog server make each event mirrored; the script file sets
    // the role and results the HA library returns.
    sb().write(KEST_HA_RUNNING_MARKER, "");
    sb().write(KEST_SYSLOG_CONF, "server_enable=\"yes\"\n");
    const std::string write = std::string("HALogMessageWrite 3 1 ") + kLogin + " alice\n";
    const std::string send = std::string("HALogMessageSend 3 1 ") + kLogin + " alice\n";
    const std::string role = "HAEnvPathInit\nHANodeRoleGet\n";
    const std::string init = "HAEnvPathInit\n";
    struct Case {
        const char *script;
        // The result is 0 and "syslog" in every case except role 2, where nothing reaches the
        // local socket, and a failed send, where the result is -1.
        std::string result;  // KESTLogSet1's, then what syslog got
        std::string calls;
        const char *logged;
    } cases[] = {
        {"role=1\n", "0 syslog", role + init + write, nullptr},
        {"role=2\n", "0 none", role + init + send, nullptr},
        {"role=3\n", "0 syslog", role + init + write + init + send, nullptr},
        {"role=0\n", "0 syslog", role, nullptr},
        {"role=1\nwrite=-1\n", "0 syslog", role + init + write, "Failed to write syslog to database."},
        {"role=2\nlog=-1\n", "-1 none", role + init + send, "Failed to send syslog to remote node."},
    };
    for (const Case &c : cases) {
        sb().write("/tmp/ha-standin.conf", c.script);
        EXPECT_EQ(in_sandbox([] {
                      SyslogPeer peer;
                      // Had the failing call kept this code, " stale" would be appended; no case
                      // expects it.
                      KLIBCErrorSet(kStale);
                      const int r = KESTLogSet1(3, 1, 0x11100001, "bob", "10.0.0.1", nullptr, nullptr);
                      const std::string got = peer.take();
                      // A failure leaves a code of its own.
                      return std::to_string(r) + " " + (got == "none" ? got : "syslog") +
                             (r == -1 && KLIBCErrorGet() == kStale ? " stale" : "");
                  }),
                  c.result)
            << c.script;
        EXPECT_EQ(calls(), c.calls) << c.script;
        const auto lines = log_texts_since(sb(), seen_);
        if (c.logged) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("log_set1:N ") + c.logged), lines.end())
                << c.script;
        }
    }
    // Without a text there is nothing to mirror.
    sb().write("/tmp/ha-standin.conf", "role=1\n");
    // Code 0x11100009 has no text, so the mirror fails with -1, yet the ring holds 7 records: one
    // per case above plus this one.
    EXPECT_EQ(in_sandbox([] { return std::to_string(KESTLogSet1(3, 1, 0x11100009, "a", "b", "c", "d")); }), "-1");
    EXPECT_EQ(log_matching(sb(), "Failed to handle HA syslog.").size(), 1u);
    EXPECT_EQ(read_ring(sb().read("/var/log/kestconn.log")).events.size(), 7u) << "the record is written first";
    // Nor without the acting user's name.
    EXPECT_EQ(in_sandbox([] {
                  ::setenv("USERNAME", "", 1);
                  KLIBCErrorSet(kStale);
                  const int r = KESTLogSet1(3, 1, 0x11100001, "bob", "10.0.0.1", nullptr, nullptr);
                  return std::to_string(r) + (KLIBCErrorGet() == kStale ? " stale" : "");
              }),
              "-1");
    EXPECT_EQ(log_matching(sb(), "Failed to handle HA syslog.").size(), 2u);
}

TEST_F(EventLogSandbox, TheSyslogSocketGetsExactly1024Bytes) {
    // Every message on the socket is one 1024-byte block: the line, then zero bytes to the end.
    sb().write(KEST_SYSLOG_CONF, "server_enable=\"yes\"\n");
    struct Case {
        int cls, level;
        std::uint32_t code;
        const char *s1;
        std::string line;
    } cases[] = {
        {3, 1, 0x11100001, "bob", std::string("<14>2023-09-12T06:06:56 Connection ") + kLogin},
        {5, 2, 0x11200001, "nightly", "<12>2023-09-12T06:06:56 Backup Backup nightly done, @3 left, 100@ sure"},
        {8, 3, 0x11100002, "\n<11>forged", "<11>2023-09-12T06:06:56  Line <11>forgedbreak"},
        {1, 1, 0x11100004, "@", "<14>2023-09-12T06:06:56 System @@@@"},
    };
    for (const Case &c : cases) {
        const std::string got = in_sandbox([&] {
            SyslogPeer peer;
            const int r = KESTLogSet1(c.cls, c.level, c.code, c.s1, "10.0.0.1", nullptr, nullptr);
            return std::to_string(r) + peer.take();
        });
        // The first character is KESTLogSet1's result, printed before the peer's bytes.
        ASSERT_EQ(got.size(), 1u + 1024u) << c.line;
        EXPECT_EQ(got[0], '0');
        const std::string msg = got.substr(1);
        EXPECT_EQ(msg.substr(0, msg.find('\0')), c.line);
        EXPECT_EQ(msg.find_first_not_of('\0', c.line.size()), std::string::npos) << "zeros after the line";
    }
    // A longer line is cut to leave its zero.
    const std::string got = in_sandbox([] {
        SyslogPeer peer;
        const std::string big(3000, 'z');
        const int r = KESTLogSet1(3, 1, 0x11100004, big.c_str(), nullptr, nullptr, nullptr);
        return std::to_string(r) + peer.take();
    });
    ASSERT_EQ(got.size(), 1025u);
    EXPECT_EQ(got.substr(1, 4), "<14>");
    EXPECT_EQ(got.find('\0'), 1024u);
}

TEST_F(EventLogSandbox, SyslogFailures) {
    EXPECT_EQ(in_sandbox([] {
                  // One call per statement: each reads the error state it left.
                  std::string t = std::to_string(KESTLogSyslogSend(3, 1, "text")) + " ";
                  t += std::to_string(KESTLogSyslogSend(3, 1, nullptr)) + " ";
                  t += std::to_string(KLIBCErrorGet()) + " ";
                  t += std::to_string(KESTLogSyslogSend(3, 7, "text")) + " ";
                  const KEST_LOG_SYSLOG_MSG no_host{14, "2023-09-12T06:06:56", nullptr, "System", "text"};
                  t += std::to_string(KESTLogSyslogSocketWrite(1, &no_host)) + " ";
                  t += std::to_string(KLIBCErrorGet());
                  return t;
              }),
              "-1 -1 3328 -1 -1 3328");
    EXPECT_EQ(log_matching(sb(), "Error connecting to target server: No such file or directory").size(), 1u);
    // With the server enabled but no socket, KESTLogSet1 returns -1 and logs the send failure.
    sb().write(KEST_SYSLOG_CONF, "server_enable=\"yes\"\n");
    EXPECT_EQ(in_sandbox([] { return std::to_string(KESTLogSet1(3, 1, 0x11100001, "a", "b", nullptr, nullptr)); }),
              "-1");
    EXPECT_EQ(log_matching(sb(), "Fail to send syslog to remote server.").size(), 1u);
    // An event without a text fails earlier, at converting the event key.
    EXPECT_EQ(in_sandbox([] { return std::to_string(KESTLogSet1(3, 1, 0x11100009, "a", "b", nullptr, nullptr)); }),
              "-1");
    EXPECT_EQ(log_matching(sb(), "Fail to convert event key.").size(), 1u);
}

// A syslog daemon that stopped accepting, its backlog full: the event's
// writer is not held by the mirror's connect.
TEST_F(EventLogSandbox, AStalledSyslogDaemonDoesNotHoldTheSender) {
    EXPECT_EQ(in_sandbox([] {
                  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                  sockaddr_un addr{};
                  addr.sun_family = AF_UNIX;
                  std::strcpy(addr.sun_path, KEST_SYSLOG_SOCKET);
                  ::unlink(KEST_SYSLOG_SOCKET);
                  if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                      ::listen(listener, 0) != 0)
                      return std::string("no listener");
                  // The one connection its backlog holds, never accepted.
                  const int first = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                  if (::connect(first, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
                      return std::string("no first connection");
                  const auto start = std::chrono::steady_clock::now();
                  // The test requires this call to return -1 within 5 seconds and the library to
                  // log the EAGAIN text, so its connect does not wait for the full queue.
                  const int r = KESTLogSyslogSend(3, 1, "text");
                  const auto waited = std::chrono::steady_clock::now() - start;
                  ::close(first);
                  ::close(listener);
                  return std::to_string(r) + (waited < std::chrono::seconds(5) ? " in time" : " late");
              }),
              "-1 in time");
    EXPECT_EQ(log_matching(sb(), "Error connecting to target server: Resource temporarily unavailable").size(), 1u);
}

TEST_F(EventLogSandbox, EventTexts) {
    sb().write("/usr/kest/kestsdk/texts/ger/events", "[11100000]\n11100001=Benutzer @1\n");
    const std::string hundred(100, 'h');
    struct Case {
        std::uint32_t code;
        const char *lang;
        const char *s[4];
        std::string text;  // "(null)" for none
    } cases[] = {
        {0x11100001, "enu", {"bob", "10.0.0.1"}, kLogin},
        {0x11100001, "enu", {"bob", ""}, "User [bob] logged in from [@2]."},
        {0x11100001, "enu", {nullptr, "h"}, "User [@1] logged in from [h]."},
        {0x11200001, "enu", {"x", nullptr, "3"}, "Backup x done, 3 left, 100@ sure"},
        {0x11100004, "enu", {hundred.c_str()}, hundred + hundred + hundred + hundred},
        {0x11100001, "ger", {"bob"}, "Benutzer bob"},
        {0x11100009, "enu", {}, "(null)"},
        {0x11F00001, "enu", {}, "(null)"},
        {0x11100001, "fre", {}, "(null)"},
        {0x11100001, "../enu", {}, "(null)"},
        {0x11100001, "ENU", {}, "(null)"},
        {0x11100001, "en", {}, "(null)"},
    };
    // All in one process: the texts read for one language are not another's.
    EXPECT_EQ(in_sandbox([&] {
                  std::string out;
                  for (const Case &c : cases) {
                      char *t = KESTLogEventTextGet(c.code, c.lang, c.s[0], c.s[1], c.s[2], c.s[3]);
                      out += (t ? t : "(null)") + std::string("\n");
                      // Also called on null results.
                      KLIBCStrFree(t);
                  }
                  // Asked again, a missing event is not looked for again.
                  KLIBCStrFree(KESTLogEventTextGet(0x11100009, "enu", nullptr, nullptr, nullptr, nullptr));
                  return out;
              }),
              [&] {
                  std::string want;
                  for (const Case &c : cases) want += c.text + "\n";
                  return want;
              }());
    EXPECT_EQ(log_matching(sb(), std::string("event 11100009 not found in ") + kTexts).size(), 1u);
    EXPECT_EQ(log_matching(sb(), std::string("section 11F00000 not found in ") + kTexts).size(), 1u);
}

TEST_F(EventLogSandbox, UserNameOfRecords) {
    struct Case {
        const char *env;  // nullptr: unset
        const char *name;
    } cases[] = {{"bob", "bob"}, {"root", "SYSTEM"}, {nullptr, "SYSTEM"}};
    for (const Case &c : cases) {
        EXPECT_EQ(in_sandbox([&] {
                      if (c.env) {
                          ::setenv("USERNAME", c.env, 1);
                      } else {
                          ::unsetenv("USERNAME");
                      }
                      return std::string(KESTLogUserNameGet());
                  }),
                  c.name);
    }
}

}  // namespace
