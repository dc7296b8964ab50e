// Stand-ins for the appliance's tools, the programs and functions run inside
// the sandbox, and what they log on its /dev/log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kestrun.hpp"
#include "sandbox.hpp"
#include "sandbox_impl.hpp"

#ifndef KEST_STANDIN_BIN
#error "KEST_STANDIN_BIN must name the stand-in program"
#endif

namespace kest::appliance {

using namespace detail;

namespace {

// Stand-in configuration is appended to a copy of the stand-in binary.
constexpr char kStandInMagic[] = "KSTDTAIL";

// Trims the slashes and turns each remaining '/' into '_'. For example, /usr/sbin/foo logs to
// /.kest-standin/usr_sbin_foo.log.
std::string standin_log_path(const std::string &path) {
    std::string name = trim_slashes(path);
    std::replace(name.begin(), name.end(), '/', '_');
    return "/.kest-standin/" + name + ".log";
}

}  // namespace

// The blob holds key=value lines. out, err and script each follow a byte count, so they may
// contain newlines: for example, out "hi" gives "out=2\nhi".
void Sandbox::standin(const std::string &path, const StandIn &spec) {
    std::string blob;
    blob += "exit=" + std::to_string(spec.exit_code) + "\n";
    blob += "log=" + standin_log_path(path) + "\n";
    blob += std::string("stdin=") + (spec.record_stdin ? "1" : "0") + "\n";
    blob += "out=" + std::to_string(spec.out.size()) + "\n" + spec.out;
    blob += "err=" + std::to_string(spec.err.size()) + "\n" + spec.err;
    blob += "script=" + std::to_string(spec.script.size()) + "\n" + spec.script;
    std::uint64_t len = blob.size();
    // Read once per test program: fixtures lay dozens of stand-ins.
    static const std::string program = slurp(KEST_STANDIN_BIN);
    std::string image;
    image.reserve(program.size() + blob.size() + sizeof len + 8);
    image += program;
    image += blob;
    // The image ends with the blob's length as 8 host-order bytes and then the 8 magic bytes. The
    // magic's terminating NUL is not appended.
    image.append(reinterpret_cast<const char *>(&len), sizeof len);
    image.append(kStandInMagic, 8);
    write(path, image, 0755);
}

// Parses records of the form "call <argc>\n", then "<len> <bytes>\n" for each argument, then an
// optional "stdin <len> <bytes>\n". For example, "call 2\n3 foo\n1 x\n" yields argv {"foo","x"}. A
// missing log means no calls, and malformed text throws SandboxError.
std::vector<StandInCall> Sandbox::calls(const std::string &path) const {
    std::vector<StandInCall> out;
    std::string log = standin_log_path(path);
    if (!exists(log)) return out;
    std::string data = read(log);
    std::size_t pos = 0;
    auto read_num = [&](char end) {
        std::size_t e = data.find(end, pos);
        if (e == std::string::npos) throw SandboxError("corrupt stand-in log " + log);
        std::size_t n = std::stoul(data.substr(pos, e - pos));
        pos = e + 1;
        return n;
    };
    auto read_bytes = [&](std::size_t n) {
        // The + 1 requires room for both the bytes and their trailing newline.
        if (pos + n + 1 > data.size()) throw SandboxError("corrupt stand-in log " + log);
        std::string s = data.substr(pos, n);
        pos += n + 1;  // and its newline
        return s;
    };
    while (pos < data.size()) {
        if (data.compare(pos, 5, "call ") != 0) throw SandboxError("corrupt stand-in log " + log);
        pos += 5;
        std::size_t argc = read_num('\n');
        StandInCall c;
        for (std::size_t i = 0; i < argc; ++i) c.argv.push_back(read_bytes(read_num(' ')));
        if (data.compare(pos, 6, "stdin ") == 0) {
            pos += 6;
            c.input = read_bytes(read_num(' '));
        }
        out.push_back(std::move(c));
    }
    return out;
}

// ---------------------------------------------------------------- running

void Sandbox::Impl::parse_log(const char *data, std::size_t len) {
    std::string s(data, len);
    LogLine line;
    std::size_t pos = 0;
    // Splits the syslog priority into severity and facility: "<38>" gives priority 38 & 7 = 6 and
    // facility 38 >> 3 = 4.
    if (!s.empty() && s[0] == '<') {
        std::size_t gt = s.find('>');
        if (gt != std::string::npos) {
            int pri = std::atoi(s.substr(1, gt - 1).c_str());
            line.priority = pri & 7;
            line.facility = pri >> 3;
            pos = gt + 1;
        }
    }
    // "Mmm dd hh:mm:ss " then "tag: " (the tag may carry "[pid]").
    if (s.size() >= pos + 16 && s[pos + 3] == ' ' && s[pos + 15] == ' ') pos += 16;
    // Without ": " the tag stays empty and everything after the priority and stamp becomes the
    // text.
    std::size_t colon = s.find(": ", pos);
    if (colon != std::string::npos) {
        line.tag = s.substr(pos, colon - pos);
        pos = colon + 2;
    }
    line.text = s.substr(pos);
    log.push_back(std::move(line));
}

// Waits up to timeout_ms for the first datagram only. After that the timeout is 0, so it takes
// what is queued and returns. Each recv yields one datagram, parsed as one line.
void Sandbox::Impl::drain_log(int timeout_ms) {
    char buf[65536];
    for (;;) {
        struct pollfd p {log_fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        ssize_t n = ::recv(log_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) return;
        parse_log(buf, static_cast<std::size_t>(n));
        timeout_ms = 0;
    }
}

// The child gets the in, out and err pipes as its standard streams, and body receives the write
// end of val. The parent polls the pidfd, the log socket, the output pipes and stdin until the
// child ends, killing it at the deadline. It then drains what remains and collects the status.
RunResult Sandbox::Impl::spawn(const std::function<void(int)> &body, const std::string &input,
                               int timeout_s, bool want_value) {
    int in[2], out[2], err[2], val[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) ||
        ::pipe2(val, O_CLOEXEC))
        fail("pipe");
    const pid_t pid = fork_inside(true);
    if (pid == 0) {
        // The child closes the parent's ends so that end of file on each pipe depends only on the
        // parent's and the child's own copies.
        for (int fd : {in[1], out[0], err[0], val[0]}) ::close(fd);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], out[1], err[1]}) ::close(fd);
        ::closelog();  // reconnect to the sandbox's /dev/log, not the host's
        ::setsid();
        body(val[1]);
        // Reached only when body returns, for example after a failed execve.
        kest::exit_child(127);
    }
    for (int fd : {in[0], out[1], err[1], val[1]}) ::close(fd);
    // Readable once the child has ended; a daemon the program left behind
    // may hold the output pipes much longer.
    int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (ended < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        fail("pidfd_open");
    }

    RunResult r;
    std::string val_bytes;
    std::size_t written = 0;
    int in_fd = in[1];
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    // With no input, stdin closes at once and the child reads end of file.
    if (input.empty()) close_fd(in_fd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int fds[3] = {out[0], err[0], val[0]};
    std::string *sinks[3] = {&r.out, &r.err, &val_bytes};
    for (bool done = false; !done;) {
        std::vector<pollfd> p;
        p.push_back({ended, POLLIN, 0});
        p.push_back({log_fd, POLLIN, 0});
        for (int fd : fds)
            if (fd >= 0) p.push_back({fd, POLLIN, 0});
        if (in_fd >= 0) p.push_back({in_fd, POLLOUT, 0});
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        // The child is killed only once. Later polls wait without limit for the pidfd to report
        // its end.
        if (left <= 0 && !r.timed_out) {
            r.timed_out = true;
            ::kill(pid, SIGKILL);
            continue;
        }
        if (::poll(p.data(), p.size(), r.timed_out ? -1 : std::max(left, 1)) < 0 && errno != EINTR) break;
        for (auto &e : p) {
            if (!e.revents) continue;
            if (e.fd == ended) {
                done = true;
                continue;
            }
            if (e.fd == in_fd) {
                ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A write error or the last byte closes stdin, which also removes it from the next
                // poll.
                if (n < 0 || written == input.size()) close_fd(in_fd);
                continue;
            }
            if (e.fd == log_fd) {
                drain_log(0);
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                if (e.fd != fds[i]) continue;
                char buf[65536];
                ssize_t n = ::read(fds[i], buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close_fd(fds[i]);
                }
            }
        }
    }
    ::close(ended);
    // Reads without blocking, so a daemon still holding a pipe cannot keep this loop waiting.
    for (int i = 0; i < 3; ++i) {
        if (fds[i] < 0) continue;
        ::fcntl(fds[i], F_SETFL, O_NONBLOCK);
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fds[i], buf, sizeof buf)) > 0)
            sinks[i]->append(buf, static_cast<std::size_t>(n));
        close_fd(fds[i]);
    }
    close_fd(in_fd);
    // Preset to exit code 127 so that a waitpid failing for another reason reads as that exit.
    int status = 127 << 8;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    if (want_value) {
        // Keeps kNotReturned unless exactly sizeof(int) bytes arrived, for example when fn died
        // before writing.
        r.value = RunResult::kNotReturned;
        if (val_bytes.size() == sizeof(int)) std::memcpy(&r.value, val_bytes.data(), sizeof(int));
    }
    // Whatever the child logged is queued by now.
    drain_log(0);
    return r;
}

RunResult Sandbox::run(const std::vector<std::string> &argv, const RunOptions &options) {
    if (argv.empty()) throw SandboxError("run: empty argument vector");
    return impl_->spawn(
        [&](int) {
            // A failed chdir ends the child with 127, the same code as a failed execve.
            if (::chdir(options.cwd.c_str()) != 0) kest::exit_child(127);
            std::vector<char *> args, env;
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            for (const auto &e : options.env) env.push_back(const_cast<char *>(e.c_str()));
            env.push_back(nullptr);
            ::execve(args[0], args.data(), env.data());
            kest::exit_child(127);
        },
        options.input, options.timeout_seconds, false);
}

RunResult Sandbox::call(const std::function<int()> &fn, int timeout_seconds) {
    return impl_->spawn(
        [&](int value_fd) {
            int v = fn();
            ::fflush(nullptr);
            kest::write_whole(value_fd, &v, sizeof v);
            kest::exit_child(0);
        },
        "", timeout_seconds, true);
}

std::vector<LogLine> Sandbox::syslog() {
    // Waits up to 20 ms for a first new line, then returns every line collected so far.
    impl_->drain_log(20);
    return impl_->log;
}

std::vector<std::string> Sandbox::log_texts() {
    std::vector<std::string> t;
    for (const auto &l : syslog()) t.push_back(l.text);
    return t;
}

}  // namespace kest::appliance
