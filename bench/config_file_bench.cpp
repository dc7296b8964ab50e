// Key reads and rewrites of a 400-key kestinfo.conf against the least work
// that does the same: one read of the whole file, a general-purpose INI
// parser over it, and a bare write + fsync + rename + directory fsync of the
// same bytes.
#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kestcore.h"
#include "ratio_main.hpp"

namespace {

// A kestinfo.conf like the appliance's: a comment head, then quoted keys of
// the usual shapes.
std::string make_conf(int keys, std::vector<std::string> &names) {
    static const char *kPrefixes[] = {"support_", "enable_", "default_", "max_", "ntp_", "net_", "disk_"};
    static const char *kValues[] = {"yes", "no", "0", "1024", "pool.ntp.org", "kest_x86_64", "/volume1/@tmp"};
    std::string s = "# kestinfo.conf\n# generated for the benchmark\n\n";
    for (int i = 0; i < keys; ++i) {
        std::string name = std::string(kPrefixes[i % 7]) + "feature_" + std::to_string(i);
        names.push_back(name);
        s += name + "=\"" + kValues[(i * 3) % 7] + "\"\n";
    }
    return s;
}

struct Fixture {
    std::string dir, path, content;
    std::vector<std::string> keys, probes;

    // A folder of its own outside /tmp on a disk, as the configuration
    // files have: under /tmp a fixed name is judged by its status first.
    Fixture() {
        std::string tmpl = (::access("/var/tmp", W_OK) == 0 ? "/var/tmp" : "/tmp") + std::string("/kest-bench.XXXXXX");
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        path = dir + "/kestinfo.conf";
        content = make_conf(400, keys);
        write(path, content);
        // Probes spread over the file: near its head, its middle and its end.
        for (int i : {5, 101, 199, 251, 307, 353, 397}) probes.push_back(keys[static_cast<std::size_t>(i)]);
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static void write(const std::string &p, const std::string &text) {
        FILE *f = std::fopen(p.c_str(), "w");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
            std::abort();
    }
};

Fixture &fx() {
    static Fixture f;
    return f;
}

// ---- Reading one key ----

void get_key(benchmark::State &st) {
    Fixture &f = fx();
    char value[256];
    std::size_t i = 0;
    for (auto _ : st) {
        int r = KLIBCFileGetKeyValue(f.path.c_str(), f.probes[i++ % f.probes.size()].c_str(), value,
                                     sizeof value, 0);
        if (r <= 0) st.SkipWithError("key not found");
        benchmark::DoNotOptimize(value);
    }
}

void kest_get_vs_read(benchmark::State &st) { get_key(st); }
void kest_get_vs_inih(benchmark::State &st) { get_key(st); }

// The least a reader must do: open, one read of the whole file, close.
void base_get_vs_read(benchmark::State &st) {
    Fixture &f = fx();
    std::vector<char> buf(f.content.size() + 1);
    for (auto _ : st) {
        int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = ::read(fd, buf.data(), buf.size());
        ::close(fd);
        if (n != static_cast<ssize_t>(f.content.size())) st.SkipWithError("short read");
        benchmark::DoNotOptimize(buf.data());
    }
}

struct IniLookup {
    const char *key;
    char value[256];
    bool found;
};

int ini_handler(void *user, const char *, const char *name, const char *value) {
    auto *l = static_cast<IniLookup *>(user);
    if (!l->found && std::strcmp(name, l->key) == 0) {
        std::snprintf(l->value, sizeof l->value, "%s", value);
        l->found = true;
    }
    return 1;
}

void base_get_vs_inih(benchmark::State &st) {
    Fixture &f = fx();
    std::size_t i = 0;
    for (auto _ : st) {
        IniLookup l{f.probes[i++ % f.probes.size()].c_str(), {}, false};
        if (ini_parse(f.path.c_str(), ini_handler, &l) != 0 || !l.found) st.SkipWithError("inih failed");
        benchmark::DoNotOptimize(l.value);
    }
}

// ---- Rewriting one key ----

// Values of one length, so that the file's size stays the same.
const char *kSetValues[] = {"pool1.ntp.org", "pool2.ntp.org"};

void kest_set(benchmark::State &st) {
    Fixture &f = fx();
    const std::string key = f.keys[200];
    unsigned i = 0;
    for (auto _ : st) {
        if (KLIBCFileSetKeyValue(f.path.c_str(), key.c_str(), kSetValues[i++ % 2], "%s=\"%s\"\n") != 1)
            st.SkipWithError("rewrite failed");
    }
}

// The least an atomic rewrite must do with the same bytes: write a
// temporary, fsync it, rename it over the file, and fsync the directory so
// that the rename itself survives a crash, as every rewrite of ours does.
void base_set(benchmark::State &st) {
    Fixture &f = fx();
    const std::string tmp = f.path + ".tmp";
    // The bytes the rewrites above leave.
    std::string text;
    {
        FILE *in = std::fopen(f.path.c_str(), "r");
        char buf[4096];
        for (std::size_t n; in && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
        if (in) std::fclose(in);
    }
    for (auto _ : st) {
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = ok && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(tmp.c_str(), f.path.c_str()) == 0;
        const int dir = ok ? ::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ok = dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0) ::close(dir);
        if (!ok) st.SkipWithError("bare rewrite failed");
    }
}

}  // namespace

BENCHMARK(kest_get_vs_read)->Unit(benchmark::kMicrosecond);
BENCHMARK(base_get_vs_read)->Unit(benchmark::kMicrosecond);
BENCHMARK(kest_get_vs_inih)->Unit(benchmark::kMicrosecond);
BENCHMARK(base_get_vs_inih)->Unit(benchmark::kMicrosecond);
// A rewrite's time is its two fsyncs', which follow the disk's other
// traffic, and that comes in bursts: many short repetitions, shuffled
// together, so that a burst meets both sides alike.
BENCHMARK(kest_set)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.02)->Repetitions(25);
BENCHMARK(base_set)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.02)->Repetitions(25);

// A key read within 1.2x of the bare read, judged on CPU time (both sides
// open, read and close the same file), a rewrite within 1.1x of the bare
// write + fsync + rename + directory fsync; against the INI parser there is
// no set aim.
const kest::bench::RatioOptions kOptions{{"get_vs_read"}, false};

KEST_BENCH_MAIN_WITH(kOptions, {"get_vs_read", 1.2}, {"set", 1.1})
