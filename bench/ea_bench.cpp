// Native attributes through KESTEAXattrGet/Set against bare getxattr and
// setxattr of the same attributes (spread over files of 10 each), judged on
// CPU time since both sides make the same system call; and one attribute of
// an attribute stream of N (open, search, read; a write) against one
// getxattr/setxattr, at 10, 1 000, 10 000 and 65 535 attributes, on tmpfs.
// The heap is glibc's as every daemon has it: a stream's tables are large
// blocks, and mapping them anew on every open is part of what a get costs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "ea/ea_internal.h"
#include "kestcore.h"
#include "kestea.h"
#include "ratio_main.hpp"

namespace {

// The fixtures' folder, removed when the program ends.
struct BaseDir {
    std::string path;
    BaseDir() {
        std::string tmpl = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/kest-ea-bench.XXXXXX");
        if (!::mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~BaseDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string base_dir() {
    static BaseDir dir;
    return dir.path;
}

struct Native {
    std::vector<std::string> files, names;  // attribute i lives on files[i / 10]
};

const Native &native(std::size_t n) {
    static std::unordered_map<std::size_t, Native> cache;
    if (auto it = cache.find(n); it != cache.end()) return it->second;
    Native d;
    const std::string dir = base_dir() + "/native" + std::to_string(n);
    ::mkdir(dir.c_str(), 0755);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 10 == 0) {
            d.files.push_back(dir + "/f" + std::to_string(i / 10));
            ::close(::open(d.files.back().c_str(), O_CREAT | O_WRONLY, 0644));
        }
        d.names.push_back("attr" + std::to_string(i));
        const std::string host = "user." + d.names.back();
        ::setxattr(d.files.back().c_str(), host.c_str(), "value123", 8, 0);
    }
    return cache.emplace(n, std::move(d)).first->second;
}

void kest_xattr_get(benchmark::State &st) {
    const Native &d = native(static_cast<std::size_t>(st.range(0)));
    char buf[64];
    for (auto _ : st)
        for (std::size_t i = 0; i < d.names.size(); ++i)
            benchmark::DoNotOptimize(KESTEAXattrGet(d.files[i / 10].c_str(), d.names[i].c_str(), buf, sizeof buf));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void base_xattr_get(benchmark::State &st) {
    const Native &d = native(static_cast<std::size_t>(st.range(0)));
    std::vector<std::string> host;
    for (const auto &n : d.names) host.push_back("user." + n);
    char buf[64];
    for (auto _ : st)
        for (std::size_t i = 0; i < d.names.size(); ++i)
            benchmark::DoNotOptimize(::getxattr(d.files[i / 10].c_str(), host[i].c_str(), buf, sizeof buf));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void kest_xattr_set(benchmark::State &st) {
    const Native &d = native(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st)
        for (std::size_t i = 0; i < d.names.size(); ++i)
            benchmark::DoNotOptimize(KESTEAXattrSet(d.files[i / 10].c_str(), d.names[i].c_str(), "value456", 8, 0));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void base_xattr_set(benchmark::State &st) {
    const Native &d = native(static_cast<std::size_t>(st.range(0)));
    std::vector<std::string> host;
    for (const auto &n : d.names) host.push_back("user." + n);
    for (auto _ : st)
        for (std::size_t i = 0; i < d.names.size(); ++i)
            benchmark::DoNotOptimize(::setxattr(d.files[i / 10].c_str(), host[i].c_str(), "value456", 8, 0));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

// A stream of n attributes, laid out directly (building it one write at a
// time would measure the building).
std::string stream_of(std::size_t n) {
    static std::unordered_map<std::size_t, std::string> cache;
    if (auto it = cache.find(n); it != cache.end()) return it->second;
    using namespace kest::sdk::ea;
    std::string table, values;
    std::vector<std::size_t> offsetAt;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = "attr" + std::to_string(i);
        std::string e(entry_size(static_cast<unsigned>(name.size() + 1)), '\0');
        auto *p = reinterpret_cast<unsigned char *>(e.data());
        put_be32(p + 4, 8);
        p[10] = static_cast<unsigned char>(name.size() + 1);
        e.replace(11, name.size(), name);
        offsetAt.push_back(table.size());
        table += e;
        values += "value123";
    }
    const auto start = static_cast<std::uint32_t>(kEasHeaderSize + table.size());
    for (std::size_t i = 0; i < n; ++i)
        put_be32(reinterpret_cast<unsigned char *>(table.data() + offsetAt[i]), static_cast<std::uint32_t>(start + 8 * i));
    KEST_EAS_HEADER h;
    new_header(h);
    h.dataStart = start;
    h.dataLength = static_cast<std::uint32_t>(values.size());
    h.attrCount = static_cast<std::uint16_t>(n > 65535 ? 65535 : n);
    std::string head(kEasHeaderSize, '\0');
    encode_header(h, reinterpret_cast<unsigned char *>(head.data()));
    return cache.emplace(n, head + table + values).first->second;
}

// The attribute count is 16 bits: 65 535 is the most a stream holds.
std::size_t stream_count(std::int64_t n) { return n > 65535 ? 65535 : static_cast<std::size_t>(n); }

std::string stream_file(std::size_t n, const char *use) {
    const std::string path = base_dir() + "/" + use + std::to_string(n);
    const std::string bytes = stream_of(n);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// The streams the gets read, each written once: every repetition calls its
// benchmark again, and a stream written then is rightly read whole until a
// timestamp tick has passed, so a repetition would time the first reads
// after a change, not the get of a settled stream that a daemon meets.
const std::string &settled_stream_file(std::size_t n) {
    static std::unordered_map<std::size_t, std::string> written;
    if (auto it = written.find(n); it != written.end()) return it->second;
    return written.emplace(n, stream_file(n, "stream")).first->second;
}

void kest_stream_get(benchmark::State &st) {
    const std::size_t n = stream_count(st.range(0));
    const std::string &path = settled_stream_file(n);
    const std::string probe = "attr" + std::to_string(n / 2);
    char buf[64];
    for (auto _ : st) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        KEST_EAS *eas = KESTEASOpen(fd, KEST_EAS_LOCK_READ);
        const int i = KESTEASSearch(eas, probe.c_str());
        benchmark::DoNotOptimize(::pread(fd, buf, eas->entries[i].length, eas->entries[i].offset));
        KESTEASClose(eas);
        ::close(fd);
    }
}

void base_stream_get(benchmark::State &st) {
    const Native &d = native(10);
    char buf[64];
    for (auto _ : st) benchmark::DoNotOptimize(::getxattr(d.files[0].c_str(), "user.attr5", buf, sizeof buf));
}

void kest_stream_write(benchmark::State &st) {
    const std::size_t n = stream_count(st.range(0));
    const std::string path = stream_file(n, "written");
    const int fd = ::open(path.c_str(), O_RDWR);
    KEST_EAS *eas = KESTEASOpen(fd, KEST_EAS_LOCK_WRITE);
    const std::string probe = "attr" + std::to_string(n / 2);
    for (auto _ : st)
        benchmark::DoNotOptimize(KESTEASWrite(eas, probe.c_str(), "value789", 8, 0, KEST_EAS_WRITE_OVERWRITE));
    KESTEASClose(eas);
    ::close(fd);
}

void base_stream_write(benchmark::State &st) {
    const Native &d = native(10);
    for (auto _ : st) benchmark::DoNotOptimize(::setxattr(d.files[0].c_str(), "user.attr5", "value789", 8, 0));
}

}  // namespace

// The same system call on both sides: a verdict on CPU time, over more
// repetitions, so that it does not turn with the load.
#define KEST_SIZES Arg(10)->Arg(1000)->Arg(100000)->Repetitions(15)
#define KEST_STREAM_SIZES Arg(10)->Arg(1000)->Arg(10000)->Arg(65535)
BENCHMARK(kest_xattr_get)->KEST_SIZES;
BENCHMARK(base_xattr_get)->KEST_SIZES;
BENCHMARK(kest_xattr_set)->KEST_SIZES;
BENCHMARK(base_xattr_set)->KEST_SIZES;
BENCHMARK(kest_stream_get)->KEST_STREAM_SIZES;
BENCHMARK(base_stream_get)->KEST_STREAM_SIZES;
BENCHMARK(kest_stream_write)->Arg(10)->Arg(1000)->Arg(65535);
BENCHMARK(base_stream_write)->Arg(10)->Arg(1000)->Arg(65535);

const kest::bench::RatioOptions kOptions{{"xattr_get/10", "xattr_get/1000", "xattr_get/100000", "xattr_set/10",
                                          "xattr_set/1000", "xattr_set/100000"},
                                         true};

KEST_BENCH_MAIN_WITH(kOptions, {"xattr_get/10", 1.1}, {"xattr_get/1000", 1.1}, {"xattr_get/100000", 1.1},
                     {"xattr_set/10", 1.1}, {"xattr_set/1000", 1.1}, {"xattr_set/100000", 1.1},
                     {"stream_get/10", 10.0}, {"stream_get/1000", 10.0}, {"stream_get/10000", 10.0},
                     {"stream_get/65535", 10.0}, {"stream_write/10", 10.0})
