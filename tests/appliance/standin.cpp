// A stand-in for one of the appliance's tools inside the sandbox. Its answer
// is appended to its own file (see Sandbox::standin): every call is recorded
// to a log, then the canned output and exit status are given, or a script is
// run.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Loops because write may take fewer bytes than asked. It returns false at the first write that
// returns zero or less, with the rest unwritten.
bool write_all(int fd, const std::string &s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until end of file or the first failing read; either way the bytes read so far are
// returned.
std::string read_fd(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

struct Spec {
    int exit_code = 0;
    std::string log, out, err, script;
    bool record_stdin = false;
};

bool load(Spec &spec) {
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string self = read_fd(fd);
    ::close(fd);
    // The trailer is the last 16 bytes: an 8-byte length in host byte order, then the marker. The
    // blob sits just before it. For a 100-byte blob in a 5000-byte file, the blob is at 4884–4983,
    // the length at 4984–4991 and the marker at 4992–4999.
    if (self.size() < 16 || self.compare(self.size() - 8, 8, "KSTDTAIL") != 0) return false;
    std::uint64_t len;
    std::memcpy(&len, self.data() + self.size() - 16, 8);
    // A length larger than what precedes the trailer is rejected, so the substr below stays in
    // range.
    if (len > self.size() - 16) return false;
    std::string blob = self.substr(self.size() - 16 - len, len);
    std::size_t pos = 0;
    // Reads "key=value\n" at pos. A key that does not match gives an empty value and leaves pos
    // unmoved, so the keys must come in the order read below.
    auto line = [&](const char *key) {
        std::string k = std::string(key) + "=";
        if (blob.compare(pos, k.size(), k) != 0) return std::string();
        std::size_t e = blob.find('\n', pos);
        std::string v = blob.substr(pos + k.size(), e - pos - k.size());
        pos = e + 1;
        return v;
    };
    // The value is a byte count, and that many raw bytes follow the newline. They may hold
    // newlines or NULs.
    auto bytes = [&](const char *key) {
        std::size_t n = std::strtoul(line(key).c_str(), nullptr, 10);
        std::string v = blob.substr(pos, n);
        pos += n;
        return v;
    };
    // atoi gives 0 for a missing or non-numeric value.
    spec.exit_code = std::atoi(line("exit").c_str());
    spec.log = line("log");
    spec.record_stdin = line("stdin") == "1";
    spec.out = bytes("out");
    spec.err = bytes("err");
    spec.script = bytes("script");
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Spec spec;
    if (!load(spec)) {
        std::fputs("stand-in: no configuration\n", stderr);
        return 126;
    }
    // Each argument is written as its length, a space and its bytes, so arguments holding newlines
    // stay parseable. For example, argv {"rm","-f"} gives "call 2\n2 rm\n2 -f\n".
    std::string rec = "call " + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        rec += std::to_string(a.size()) + " " + a + "\n";
    }
    if (spec.record_stdin) {
        // Reads to end of file, so the caller must close its end of stdin.
        std::string in = read_fd(0);
        rec += "stdin " + std::to_string(in.size()) + " " + in + "\n";
    }
    // O_APPEND and the exclusive flock keep records of concurrent calls whole. The lock goes with
    // the close. A log that cannot be opened is skipped.
    int log = ::open(spec.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (log >= 0) {
        ::flock(log, LOCK_EX);
        write_all(log, rec);
        ::close(log);
    }
    write_all(1, spec.out);
    write_all(2, spec.err);
    if (!spec.script.empty()) {
        std::string self = argv[0];
        // argc + 4 slots hold "sh", "-c", the script, argc arguments and the closing null. Under
        // sh -c, argv[0] becomes $0 and the rest $1 onward.
        char **args = new char *[static_cast<std::size_t>(argc) + 4];
        int n = 0;
        args[n++] = const_cast<char *>("sh");
        args[n++] = const_cast<char *>("-c");
        args[n++] = spec.script.data();
        for (int i = 0; i < argc; ++i) args[n++] = argv[i];
        args[n] = nullptr;
        ::execv("/bin/sh", args);
        // Reached only when execv fails.
        return 127;
    }
    return spec.exit_code;
}
