// The database wrapper against the B-tree library used directly, without
// value scrambling, at 1 000 and 100 000 records: one record read, and a
// whole cursor walk. Both sides copy what they read out of the library, as
// a caller must before the library's next call.
#include <db_185.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kestcore.h"
#include "ratio_main.hpp"

namespace {

std::string key_of(std::size_t i) { return "user" + std::to_string(i * 7919 % 1000003) + std::string(1, '\0'); }

// A value shaped like a stored list: 96 bytes of mixed content.
std::string value_of(std::size_t i) {
    std::string v(96, '\0');
    for (std::size_t j = 0; j < v.size(); ++j) v[j] = static_cast<char>((i * 31 + j * 17) & 0xff);
    return v;
}

// One pair of databases of n records (the wrapper's, with its markers, and a
// plain one), built once per size in a private directory.
struct Fixture {
    std::string dir;
    KLIB_BDB *kest = nullptr;
    DB *base = nullptr;
    std::vector<std::string> probes;
};

// Kept alive to the very end, so that the exit handler can still remove it.
const std::string &scratch_dir() {
    static const std::string *dir = [] {
        char tmpl[] = "/tmp/kest-bdb-bench.XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        auto *d = new std::string(tmpl);
        std::atexit([] { std::filesystem::remove_all(scratch_dir()); });
        return d;
    }();
    return *dir;
}

Fixture &fixture(std::size_t n) {
    static std::map<std::size_t, Fixture> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    Fixture f;
    f.dir = scratch_dir();
    const std::string kestPath = f.dir + "/kest-" + std::to_string(n) + ".db";
    const std::string basePath = f.dir + "/base-" + std::to_string(n) + ".db";
    f.kest = KLIBCBdbOpen(kestPath.c_str(), O_RDWR | O_CREAT, 0);
    f.base = dbopen(basePath.c_str(), O_RDWR | O_CREAT, 0644, DB_BTREE, nullptr);
    if (!f.kest || !f.base) std::abort();
    KLIBCBdbConfSyncTimeSet(f.kest, 1);
    KLIBCBdbDeprecatedSet(f.kest, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = key_of(i), v = value_of(i);
        if (KLIBCBdbSet(f.kest, k.data(), k.size(), v.data(), v.size()) != 0) std::abort();
        DBT dk{const_cast<char *>(k.data()), k.size()}, dv{const_cast<char *>(v.data()), v.size()};
        if (f.base->put(f.base, &dk, &dv, 0) != 0) std::abort();
    }
    for (std::size_t i = 0; i < n; ++i) f.probes.push_back(key_of(i));
    std::shuffle(f.probes.begin(), f.probes.end(), std::mt19937(5));
    return cache.emplace(n, std::move(f)).first->second;
}

void kest_get(benchmark::State &st) {
    Fixture &f = fixture(static_cast<std::size_t>(st.range(0)));
    void *buf = nullptr;
    size_t cb = 0;
    std::size_t i = 0;
    for (auto _ : st) {
        const std::string &k = f.probes[i++ % f.probes.size()];
        if (KLIBCBdbGet(f.kest, k.data(), k.size(), &buf, &cb) != 0) st.SkipWithError("get failed");
        benchmark::DoNotOptimize(buf);
    }
    KLIBCBdbFree(buf);
}

void base_get(benchmark::State &st) {
    Fixture &f = fixture(static_cast<std::size_t>(st.range(0)));
    std::vector<char> buf(256);
    std::size_t i = 0;
    for (auto _ : st) {
        const std::string &k = f.probes[i++ % f.probes.size()];
        DBT dk{const_cast<char *>(k.data()), k.size()}, dv{};
        if (f.base->get(f.base, &dk, &dv, 0) != 0) st.SkipWithError("get failed");
        if (dv.size > buf.size()) buf.resize(dv.size);
        std::memcpy(buf.data(), dv.data, dv.size);
        benchmark::DoNotOptimize(buf.data());
    }
}

// Every record but the markers, first to last.
void kest_walk(benchmark::State &st) {
    Fixture &f = fixture(static_cast<std::size_t>(st.range(0)));
    void *k = nullptr, *d = nullptr;
    size_t ck = 0, cd = 0;
    for (auto _ : st) {
        std::size_t n = 0;
        KLIBCBdbCursorSetType(f.kest, KLIB_BDB_CURSOR_FIRST);
        while (KLIBCBdbCursorGet(f.kest, 1, &k, &ck, &d, &cd) == 0) {
            if (n++ == 0) KLIBCBdbCursorSetType(f.kest, KLIB_BDB_CURSOR_NEXT);
            benchmark::DoNotOptimize(d);
        }
        if (n != f.probes.size()) st.SkipWithError("walk incomplete");
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
    KLIBCBdbFree(k);
    KLIBCBdbFree(d);
}

void base_walk(benchmark::State &st) {
    Fixture &f = fixture(static_cast<std::size_t>(st.range(0)));
    std::vector<char> kb(256), db(256);
    for (auto _ : st) {
        std::size_t n = 0;
        DBT dk{}, dv{};
        for (int r = f.base->seq(f.base, &dk, &dv, R_FIRST); r == 0; r = f.base->seq(f.base, &dk, &dv, R_NEXT)) {
            if (dk.size && *static_cast<char *>(dk.data) == '#') continue;
            if (dk.size > kb.size()) kb.resize(dk.size);
            if (dv.size > db.size()) db.resize(dv.size);
            std::memcpy(kb.data(), dk.data, dk.size);
            std::memcpy(db.data(), dv.data, dv.size);
            benchmark::DoNotOptimize(db.data());
            ++n;
        }
        if (n != f.probes.size()) st.SkipWithError("walk incomplete");
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

}  // namespace

BENCHMARK(kest_get)->Arg(1000)->Arg(100000);
BENCHMARK(base_get)->Arg(1000)->Arg(100000);
BENCHMARK(kest_walk)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(base_walk)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// No aim is set for the database wrapper: its ratios are printed as they come.
KEST_BENCH_MAIN()
